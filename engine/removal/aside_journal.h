// The journal of the entries a removal sets aside, kept among the program's own files: each entry
// is recorded (its folder, its own name, the hidden name it goes under and the probe made inside
// it) and the record written and synced to the device before the entry is renamed, so that an
// entry whose removal could not finish (the process was killed, the machine stopped) is found
// again and put back under its own name: at the next start, before any scan and before any
// removal. A journal file is locked before its name can be seen and for as long as its removal
// runs, so that no put-back (of this instance or another) ever takes what a running removal has
// set aside. An entry whose folder cannot be reached (its volume is away) stays recorded until it
// can be; a journal that cannot be read in full is left as it is and told.
#ifndef VORPANE_ENGINE_REMOVAL_ASIDE_JOURNAL_H_
#define VORPANE_ENGINE_REMOVAL_ASIDE_JOURNAL_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorpane::engine {

// One entry to set aside in its own folder.
struct AsideRecord {
  std::string folder;  // the folder that holds it, absolute
  std::string name;    // its own name there
  std::string aside;   // the hidden name it is set aside under
  std::string probe;   // the marker made inside it while it is aside (a folder), or empty
  // The folder as it was when recorded (its device and inode; 0 when unknown), to tell a folder
  // that is gone from its volume from one whose volume is away.
  std::uint64_t folder_dev = 0;
  std::uint64_t folder_ino = 0;
};

// The most a journal file may hold; a removal records nothing beyond it.
inline constexpr std::uint64_t kMaxJournalBytes = std::uint64_t{256} << 20;

// Fills aside (and, for a folder, probe) with new hidden names of the program's own.
void choose_aside_names(AsideRecord& record, bool folder);

// Where the journal files are kept (a folder of the program's own data); empty (the start) keeps
// none. Set once at start, before any removal.
void set_aside_journal_folder(std::string_view folder);

// The journal of one removal: one file, created with its first records and removed at the end
// when nothing it names stays set aside.
class AsideJournal {
 public:
  AsideJournal() = default;
  ~AsideJournal();
  AsideJournal(const AsideJournal&) = delete;
  AsideJournal& operator=(const AsideJournal&) = delete;
  // Appends the records (with their folders' identities, read here), written and synced, before
  // any of them is set aside. True when they are recorded, or when no journal folder is set.
  [[nodiscard]] bool record(std::span<const AsideRecord> records);
  // An entry stays set aside (its name was taken meanwhile): the file stays for the next start.
  void keep() { keep_ = true; }

 private:
  int fd_ = -1;
  std::string path_;
  std::uint64_t size_ = 0;
  bool keep_ = false;
  std::string last_folder_;  // the folder identity read last, to read each folder once a batch
  std::uint64_t last_dev_ = 0;
  std::uint64_t last_ino_ = 0;
};

// What restore_set_aside did: the paths put back under their own names; the entries that stay set
// aside (the path they belong at, and the path they lie under now) because their name is taken,
// or because their folder cannot be reached (its volume is away); and the journal files that
// could not be read in full (left as they are).
struct AsideRestore {
  std::vector<std::string> restored;
  std::vector<std::pair<std::string, std::string>> left;
  std::vector<std::pair<std::string, std::string>> away;
  std::vector<std::string> unreadable;
};

// Reads every journal no running removal holds and puts each entry that is still set aside back
// under its own name, never replacing what took the name meanwhile (such an entry stays where it
// lies, and its journal stays). An entry whose folder cannot be reached stays recorded, to be
// put back once it can be. A probe left inside a folder is removed. A journal is removed only
// when it was read in full and each of its entries is back under its name or removed; only the
// user's own regular files of at most kMaxJournalBytes are read (anything else is told).
AsideRestore restore_set_aside();

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_REMOVAL_ASIDE_JOURNAL_H_
