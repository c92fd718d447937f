// A file that a download replaces only when it arrived whole.
//
// The pictures the library keeps (the store's news image, the event
// picture) are caches the attract display reads at any time: a transfer
// that fails half way, a write that fails on a full disk or a body cut
// short must leave the picture that was there.  The download is written to
// a temporary file beside the target, and only a complete one takes the
// target's place; anything else removes the temporary file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class CDownloadFile {
 public:
  // temp names the temporary file, in the target's folder.
  CDownloadFile(std::string target, std::string temp);
  ~CDownloadFile();
  CDownloadFile(const CDownloadFile&) = delete;
  CDownloadFile& operator=(const CDownloadFile&) = delete;

  // Creates (or empties) the temporary file; false when it cannot be
  // created, with the C library's error number in OpenError().
  bool Open();
  int OpenError() const { return open_error_; }

  // Appends to the temporary file.  A failed write spoils the download:
  // it will not replace the target.
  bool Write(const void* data, size_t length);
  // Marks the download incomplete (a failed or cut transfer).
  void Spoil() { spoiled_ = true; }
  bool Spoiled() const { return spoiled_; }

  // Closes the temporary file and, when the download is whole, puts it in
  // the target's place.  false leaves the target as it was and removes the
  // temporary file.
  bool Replace();

 private:
  void Discard();

  std::string target_;
  std::string temp_;
  std::FILE* file_ = nullptr;
  int open_error_ = 0;
  bool spoiled_ = false;
};
