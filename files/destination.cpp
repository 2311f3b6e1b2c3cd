#include "files/destination.h"

#include "files/output_file.h"

namespace dorvik {

MaybeError CheckDestination(const std::string& path) {
  // Opened as an export opens it, then dropped with its temporary.
  return files_internal::OutputFile::Open(path).error;
}

bool SameFile(const std::string& a, const std::string& b) {
  return files_internal::IdentityOf(a) == files_internal::IdentityOf(b);
}

}  // namespace dorvik
