// The part of a sink that every export's is built on, whatever it writes:
// the ordered stage of the public meshing (MeshStage, mesh/mesh.h), given
// the pieces' bytes in order, from one thread at a time, whichever holds
// the file; each call sees what the calls before it did, so nothing here
// is shared between threads. Its encoders, one a meshing thread, are the
// format's.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exports/options.h"
#include "mesh/mesh.h"
#include "solid/error.h"

namespace dorvik::exports_internal {

/// A sink of an export to `path`: the format's Take gathers in `parts_`
/// the spans of what goes to the file and counts `facets_`; each Flush
/// writes them, then reports how far the export has come.
class ExportSink : public MeshStage {
 public:
  /// Writes the spans gathered since the last flush (Write), then, unless
  /// that failed, tells the caller how far the export has come (Report):
  /// false from it fails the export with "export PATH: cancelled". False
  /// once the export has failed, with the reason in error().
  bool Flush(const MeshProgress& progress) final;

  /// The facets taken so far.
  std::uint64_t facets() const { return facets_; }
  const MaybeError& error() const { return error_; }

 protected:
  ExportSink(const std::string& path, const ExportOptions& options)
      : path_(path), options_(options) {}

  /// Writes `parts` to the file, consuming them.
  virtual MaybeError Write(std::vector<iovec>& parts) = 0;
  /// After a write, with the walk's positions passed: false cancels.
  virtual bool Report(std::uint64_t passed) = 0;

  /// Whether the export's cancel flag is set.
  bool CancelSet() const {
    return options_.cancel != nullptr && options_.cancel->load();
  }

  const std::string& path_;
  const ExportOptions& options_;
  std::uint64_t facets_ = 0;
  std::vector<iovec> parts_;
  MaybeError error_;
};

}  // namespace dorvik::exports_internal
