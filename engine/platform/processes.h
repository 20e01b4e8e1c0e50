// What other running processes hold of the file system: their working and root folders, their
// executables, their open descriptors and the files they have mapped, each as the (device, inode)
// identity of what is held, never as a path text (which misses renamed files, other names of a
// hard-linked file and paths seen from another root).
//
// One call reads the process table once, and every thread's own working and root folder (a thread
// may have left its process's). A process's entries are read through the kernel's own
// links (a stat through each), so a file deleted or renamed since it was opened is still named by
// its identity. Device numbers are in FileStat's form (the major and minor of the device joined
// the way st_dev joins them), so they compare with FileStat::dev directly.
#ifndef VORPANE_ENGINE_PLATFORM_PROCESSES_H_
#define VORPANE_ENGINE_PLATFORM_PROCESSES_H_

#include <array>
#include <cstdint>
#include <string>

namespace vorpane::platform {

// How a process holds something.
enum class HoldKind : std::uint8_t {
  kWorkingFolder,
  kRootFolder,
  kExecutable,
  kDescriptor,  // an open descriptor (a file, a folder, or anything else with an identity)
  kMapping,     // a file mapped into its memory
};

struct ProcessHold {
  std::uint32_t pid = 0;
  HoldKind kind = HoldKind::kDescriptor;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};

enum class HoldScan : std::uint8_t {
  kComplete,    // every other process was read (or skipped by the rules below)
  kStopped,     // the visitor asked to stop
  kUnreadable,  // the process table, or a process that had to be read, could not be read
};

// Called for every hold; answers true to stop the scan.
using HoldVisitor = bool (*)(void* user, const ProcessHold& hold);

// A process whose holds could not be read, or not all of them, with the user ids it runs under.
struct UnreadProcess {
  std::uint32_t pid = 0;
  // Real, effective, saved and file-system user id; when its status cannot be read, the owner of
  // its /proc folder four times.
  std::array<std::uint32_t, 4> uids{};
};
// Called for every process whose entries this process may not read.
using UnreadVisitor = void (*)(void* user, const UnreadProcess& process);

// Visits what every process but this one holds, in the order of the process table. Skipped: this
// process; a process that ends meanwhile (or an entry it closes meanwhile); a process whose entries
// this process may not read: another user's, or one with privileges this process lacks, or one
// that made itself unreadable. Such a process is handed to `unread` (when given) once the rest of
// it is left out, so the caller can judge by whose it is; a process that has ended but is not yet
// reaped holds nothing and is not handed over. Any other failure answers kUnreadable: the caller
// cannot tell. Any thread; keeps no state.
HoldScan scan_process_holds(HoldVisitor visit, void* user, UnreadVisitor unread = nullptr);

// The name of a user id, empty when it has none.
std::string user_name(std::uint32_t uid);

// The process's short name (its command name), empty when it cannot be read.
std::string process_name(std::uint32_t pid);

// This process's number.
std::uint32_t own_process_id();

// Whether a process with this number exists now (any user's, a zombie included).
bool process_exists(std::uint32_t pid);

// 64 bits from the system's random source, for names no other writer makes.
std::uint64_t random_u64();

// Makes scan_process_holds read the process table from another folder (nullptr: the real one),
// so a test can make the table unreadable.
void set_process_table_for_test(const char* folder);

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_PROCESSES_H_
