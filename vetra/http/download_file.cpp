#include "vetra/http/download_file.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

CDownloadFile::CDownloadFile(std::string target, std::string temp)
    : target_(std::move(target)), temp_(std::move(temp)) {}

CDownloadFile::~CDownloadFile() { Discard(); }

bool CDownloadFile::Open() {
  Discard();
  spoiled_ = false;
  errno = 0;
  file_ = std::fopen(temp_.c_str(), "wb");
  if (file_ == nullptr) {
    open_error_ = errno;
    spoiled_ = true;
    return false;
  }
  open_error_ = 0;
  return true;
}

bool CDownloadFile::Write(const void* data, size_t length) {
  if (file_ == nullptr || spoiled_) {
    spoiled_ = true;
    return false;
  }
  if (length != 0 && std::fwrite(data, 1, length, file_) != length) spoiled_ = true;
  return !spoiled_;
}

bool CDownloadFile::Replace() {
  if (file_ == nullptr) return false;
  // Data still buffered may fail to reach the disk here.
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed || spoiled_) {
    std::remove(temp_.c_str());
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp_, target_, ec);
  if (ec) {
    // A file system that does not rename over an existing file: the old
    // one goes only now that the new one is whole.
    std::error_code ignored;
    std::filesystem::remove(target_, ignored);
    ec.clear();
    std::filesystem::rename(temp_, target_, ec);
  }
  if (ec) {
    // A temporary file that cannot be moved (another volume): copied.
    ec.clear();
    std::filesystem::copy_file(temp_, target_, std::filesystem::copy_options::overwrite_existing, ec);
    std::remove(temp_.c_str());
    return !ec;
  }
  return true;
}

void CDownloadFile::Discard() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  std::remove(temp_.c_str());
}
