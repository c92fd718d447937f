// A program for the process tests: process_child OUT CODE [WORDS...]
// writes each word after CODE on a line of its own into the file OUT, leaves
// a file "here.txt" in its working directory and exits with CODE.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  std::ofstream out(argv[1], std::ios::binary);
  for (int i = 3; i < argc; ++i) out << argv[i] << '\n';
  std::ofstream("here.txt") << "here\n";
  return std::atoi(argv[2]);
}
