// The files of the WebAssembly build: in memory. The exports write their
// files as they do on a disk (files/output_file.h's OutputFile, here kept
// in memory), and the page takes each committed file's bytes by its path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorvik::web {

/// The bytes of the file last committed at `path`, which is then
/// forgotten; nothing when none was.
std::optional<std::vector<std::uint8_t>> TakeFile(const std::string& path);

}  // namespace dorvik::web
