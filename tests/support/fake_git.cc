// A stand-in for git in the runner's tests. It skips the runner's fixed prefix (everything up to
// and including a "-C" folder, or the first argument that is none of the prefix's) and acts on
// the command that follows:
//   echo OUT ERR CODE   writes OUT to standard output, ERR to standard error, exits with CODE
//   fill OUT ERR        writes ERR bytes to standard error, then OUT bytes to standard output
//   sleep PIDFILE       writes its process number to PIDFILE, then sleeps for a minute
//   fds                 prints the number of every descriptor it holds, one a line
//   args                prints every argument it was given, one a line
//   --version           prints "git version 0.0.fake"
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) std::exit(3);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_bytes(int fd, std::size_t count, char byte) {
  std::string chunk(65536, byte);
  while (count > 0) {
    std::size_t n = count < chunk.size() ? count : chunk.size();
    write_all(fd, chunk.data(), n);
    count -= n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  while (i < argc) {
    std::string_view a = argv[i];
    if (a == "-c") {
      i += 2;
    } else if (a == "-C") {
      i += 2;
    } else if (a == "--no-optional-locks") {
      i += 1;
    } else {
      break;
    }
  }
  if (i >= argc) return 2;
  std::string_view command = argv[i];
  if (command == "--version") {
    std::puts("git version 0.0.fake");
    return 0;
  }
  if (command == "echo" && i + 3 < argc) {
    write_all(1, argv[i + 1], std::strlen(argv[i + 1]));
    write_all(2, argv[i + 2], std::strlen(argv[i + 2]));
    return std::atoi(argv[i + 3]);
  }
  if (command == "fill" && i + 2 < argc) {
    write_bytes(2, std::strtoull(argv[i + 2], nullptr, 10), 'e');
    write_bytes(1, std::strtoull(argv[i + 1], nullptr, 10), 'o');
    return 0;
  }
  if (command == "sleep" && i + 1 < argc) {
    // Written whole under another name first, so a reader never sees half of it.
    std::string partial = std::string(argv[i + 1]) + ".partial";
    FILE* f = std::fopen(partial.c_str(), "w");
    if (f == nullptr) return 4;
    std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
    std::fclose(f);
    if (std::rename(partial.c_str(), argv[i + 1]) != 0) return 4;
    ::sleep(60);
    return 0;
  }
  if (command == "fds") {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 5;
    std::string list;
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(dir)) continue;
      list.append(e->d_name).push_back('\n');
    }
    ::closedir(dir);
    write_all(1, list.data(), list.size());
    return 0;
  }
  if (command == "args") {
    for (int k = 0; k < argc; ++k) {
      write_all(1, argv[k], std::strlen(argv[k]));
      write_all(1, "\n", 1);
    }
    return 0;
  }
  return 2;
}
