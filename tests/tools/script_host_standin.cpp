// A stand-in for the script host the launcher starts: writes its working
// directory and then each argument on a line of its own into the file
// "received.txt" in its working directory.  The record is written under
// another name and renamed, so a reader never sees half of it.
#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec) return 1;
  {
    std::ofstream out("received.tmp", std::ios::binary);
    out << here.string() << '\n';
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    if (!out) return 1;
  }
  return std::rename("received.tmp", "received.txt") == 0 ? 0 : 1;
}
