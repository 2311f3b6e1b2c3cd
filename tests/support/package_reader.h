// Reading a 3MF package back with an independent reader: Python's zipfile
// and xml.etree, through tests/read_3mf.py.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef DORVIK_READ_3MF
#error "DORVIK_READ_3MF names tests/read_3mf.py"
#endif

namespace dorvik::testing {

struct PackageObject {
  std::uint64_t id = 0;
  std::string type;
  std::uint64_t vertices = 0;
  std::uint64_t triangles = 0;
  std::uint64_t unused = 0;    // vertices no triangle names
  std::uint64_t repeated = 0;  // vertices equal to an earlier one
  std::uint64_t bad = 0;       // triangles with a bad or repeated index
  std::string name;
};

struct PackageItem {
  std::uint64_t object = 0;
  std::array<double, 12> transform{};
};

struct PackageReport {
  std::string text;  // all the reader printed
  std::string unit;
  std::vector<PackageObject> objects;
  std::vector<PackageItem> items;
  std::vector<std::string> problems;
};

/// Reads the package at `path`; with `dump`, writes its triangles there.
inline PackageReport Read3mf(const std::string& path,
                             const std::string& dump = "") {
  PackageReport r;
  const std::string command = "python3 " DORVIK_READ_3MF " '" + path + "'" +
                              (dump.empty() ? "" : " '" + dump + "'") + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    r.problems.emplace_back("cannot run " + command);
    return r;
  }
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) r.text += buffer;
  if (pclose(pipe) != 0) r.problems.emplace_back("the reader failed");
  std::istringstream lines(r.text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "unit") {
      in >> r.unit;
    } else if (kind == "object") {
      PackageObject o;
      in >> o.id >> o.type >> o.vertices >> o.triangles >> o.unused >>
          o.repeated >> o.bad >> std::ws;
      std::getline(in, o.name);
      r.objects.push_back(o);
    } else if (kind == "item") {
      PackageItem item;
      in >> item.object;
      for (double& m : item.transform) in >> m;
      r.items.push_back(item);
    } else {
      r.problems.push_back(line);
    }
  }
  return r;
}

/// The triangles of object `id` in a dump, as their vertices.
inline std::vector<std::array<std::array<float, 3>, 3>> ReadDump(
    const std::string& dump, std::uint64_t id) {
  std::vector<std::array<std::array<float, 3>, 3>> triangles;
  std::ifstream in(dump);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::uint64_t object = 0;
    fields >> object;
    if (object != id) continue;
    std::array<std::array<float, 3>, 3> t{};
    for (auto& v : t) {
      for (float& c : v) {
        std::uint32_t bits = 0;
        fields >> std::hex >> bits >> std::dec;
        std::memcpy(&c, &bits, sizeof c);
      }
    }
    triangles.push_back(t);
  }
  return triangles;
}

}  // namespace dorvik::testing
