// threemf_bench: the bytes and seconds of writing a mesh as a 3MF package,
// by this project's writer and, when lib3mf is found at configure time, by
// lib3mf, beside those of writing the same parts as binary STL files.
//
// The parts are the example's kit: the shell and the lid (turned over, as
// the program writes it), and the shell again for each part past two. In
// the writers mode they are exported with ExportSTL and welded (equal
// 32-bit vertices merged).
//
//   threemf_bench [--mode export|writers|peak-stl|peak-3mf] [--cells N]
//                 [--threads T] [--parts P] [--repeat R] [--dir DIR]
//
// export: the STL files and Export3MF's package of the same parts, one
// after the other, R times; their bytes and seconds (best and median).
// writers: the welded meshes written by Write3MF and by lib3mf.
// peak-stl, peak-3mf: one export alone, with the process's peak memory.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "objects/box.h"
#include "stl/export.h"
#include "tests/support/box_examples.h"
#include "tests/support/stl_file.h"
#include "tests/support/weld.h"
#include "threemf/export_3mf.h"
#include "threemf/package.h"

#ifdef DORVIK_HAVE_LIB3MF
#include "Model/COM/NMR_DLLInterfaces.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::uint64_t FileSize(const std::string& path) {
  return std::filesystem::file_size(path);
}

#ifdef DORVIK_HAVE_LIB3MF
bool WriteWithLib3mf(const std::vector<dorvik::IndexedMesh>& meshes,
                     const std::string& path) {
  using namespace NMR;
  PLib3MFModel* model = nullptr;
  if (lib3mf_createmodel(&model) != 0) return false;
  float x = 0;
  for (const dorvik::IndexedMesh& m : meshes) {
    PLib3MFModelMeshObject* object = nullptr;
    lib3mf_model_addmeshobject(model, &object);
    lib3mf_object_setnameutf8(object, m.name.c_str());
    std::vector<MODELMESHVERTEX> v(m.vertices.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      for (int a = 0; a < 3; ++a) v[i].m_fPosition[a] = m.vertices[i][a];
    }
    std::vector<MODELMESHTRIANGLE> t(m.triangles.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
      for (int a = 0; a < 3; ++a) t[i].m_nIndices[a] = m.triangles[i][a];
    }
    lib3mf_meshobject_setgeometry(object, v.data(),
                                  static_cast<DWORD>(v.size()), t.data(),
                                  static_cast<DWORD>(t.size()));
    MODELTRANSFORM transform{};
    for (int a = 0; a < 3; ++a) transform.m_fFields[a][a] = 1;
    transform.m_fFields[0][3] = x;
    transform.m_fFields[2][3] = 53;
    x += 120;
    PLib3MFModelBuildItem* item = nullptr;
    lib3mf_model_addbuilditem(model, object, &transform, &item);
    lib3mf_release(item);
    lib3mf_release(object);
  }
  PLib3MFModelWriter* writer = nullptr;
  lib3mf_model_querywriter(model, "3mf", &writer);
  const bool ok = lib3mf_writer_writetofileutf8(writer, path.c_str()) == 0;
  lib3mf_release(writer);
  lib3mf_release(model);
  return ok;
}
#endif

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The median of `v`.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t cells = 300;
  unsigned threads = 15;
  int parts = 2;
  int repeat = 5;
  std::string mode = "export";
  std::string dir = "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--cells") {
      cells = std::atoll(argv[i + 1]);
    } else if (flag == "--threads") {
      threads = static_cast<unsigned>(std::atoi(argv[i + 1]));
    } else if (flag == "--parts") {
      parts = std::atoi(argv[i + 1]);
    } else if (flag == "--repeat") {
      repeat = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--mode") {
      mode = argv[i + 1];
    } else if (flag == "--dir") {
      dir = argv[i + 1];
    } else {
      std::fprintf(stderr, "threemf_bench: unknown flag %s\n", argv[i]);
      return 2;
    }
  }
  // The example's kit: the shell, then the lid turned over, then the shell
  // again for any further part.
  const auto shell = dorvik::BottomBox3D(dorvik::testing::ExampleParams());
  const auto top = dorvik::TopBox3D(dorvik::testing::ExampleParams());
  if (!shell.ok() || !top.ok()) return 1;
  const dorvik::Solid lid = dorvik::TurnedOver(top.value);
  dorvik::ExportOptions options;
  options.progress = nullptr;
  options.threads = threads;
  std::vector<std::string> stl_paths;
  std::vector<dorvik::NamedSolid> named;
  for (int p = 0; p < parts; ++p) {
    stl_paths.push_back(dir + "/threemf_bench_" + std::to_string(p) + ".stl");
    if (p == 1) {
      named.push_back({"lid", lid});
    } else {
      named.push_back({"part " + std::to_string(p + 1), shell.value});
    }
  }
  const std::string direct = dir + "/threemf_bench_export.3mf";
  auto export_stl = [&] {
    for (int p = 0; p < parts; ++p) {
      const auto r =
          dorvik::ExportSTL(named[p].solid, cells, stl_paths[p], options);
      if (!r.ok()) return false;
    }
    return true;
  };
  auto export_3mf = [&] {
    const auto r = dorvik::Export3MF(named, cells, direct, options);
    if (!r.ok()) std::fprintf(stderr, "%s\n", r.error->Text().c_str());
    return r.ok();
  };

  if (mode == "peak-stl" || mode == "peak-3mf") {
    // One export alone, for its peak memory.
    const Clock::time_point start = Clock::now();
    if (!(mode == "peak-stl" ? export_stl() : export_3mf())) return 1;
    const double s = Since(start);
    std::uint64_t bytes = 0;
    if (mode == "peak-stl") {
      for (const std::string& p : stl_paths) bytes += FileSize(p);
    } else {
      bytes = FileSize(direct);
    }
    std::printf(
        "{\"mode\": \"%s\", \"cells\": %lld, \"parts\": %d, "
        "\"threads\": %u, \"bytes\": %llu, \"s\": %.4f, "
        "\"peak_mib\": %.1f}\n",
        mode.c_str(), static_cast<long long>(cells), parts, threads,
        static_cast<unsigned long long>(bytes), s,
        static_cast<double>(PeakKiB()) / 1024);
    return 0;
  }

  if (mode == "export") {
    // The STL files and the package, one after the other, `repeat` times.
    std::vector<double> stl_s;
    std::vector<double> threemf_s;
    for (int r = 0; r < repeat; ++r) {
      Clock::time_point start = Clock::now();
      if (!export_stl()) return 1;
      stl_s.push_back(Since(start));
      start = Clock::now();
      if (!export_3mf()) return 1;
      threemf_s.push_back(Since(start));
    }
    std::uint64_t stl_bytes = 0;
    for (const std::string& p : stl_paths) stl_bytes += FileSize(p);
    const std::uint64_t threemf_bytes = FileSize(direct);
    std::printf(
        "{\"cells\": %lld, \"parts\": %d, \"threads\": %u, \"runs\": %d, "
        "\"stl_bytes\": %llu, \"3mf_bytes\": %llu, \"bytes_ratio\": %.3f, "
        "\"stl_s_best\": %.4f, \"stl_s_median\": %.4f, "
        "\"3mf_s_best\": %.4f, \"3mf_s_median\": %.4f, "
        "\"time_ratio_median\": %.2f}\n",
        static_cast<long long>(cells), parts, threads, repeat,
        static_cast<unsigned long long>(stl_bytes),
        static_cast<unsigned long long>(threemf_bytes),
        static_cast<double>(threemf_bytes) / static_cast<double>(stl_bytes),
        *std::min_element(stl_s.begin(), stl_s.end()), Median(stl_s),
        *std::min_element(threemf_s.begin(), threemf_s.end()),
        Median(threemf_s), Median(threemf_s) / Median(stl_s));
    for (const std::string& p : stl_paths) std::remove(p.c_str());
    return 0;
  }

  if (mode != "writers") {
    std::fprintf(stderr, "threemf_bench: unknown mode %s\n", mode.c_str());
    return 2;
  }
  // The welded STL meshes, written by this project's writer and lib3mf.
  if (!export_stl()) return 1;
  std::vector<dorvik::IndexedMesh> meshes;
  meshes.reserve(static_cast<std::size_t>(parts));
  for (int p = 0; p < parts; ++p) {
    meshes.push_back(dorvik::testing::Weld(
        dorvik::testing::ReadStl(stl_paths[p]), named[p].name));
  }
  std::printf(
      "{\"cells\": %lld, \"parts\": %d, \"triangles\": %zu, "
      "\"vertices\": %zu}\n",
      static_cast<long long>(cells), parts, meshes[0].triangles.size(),
      meshes[0].vertices.size());
  const std::string own = dir + "/threemf_bench_own.3mf";
  for (const unsigned t : {1u, threads}) {
    const Clock::time_point start = Clock::now();
    const auto r = dorvik::Write3MF(meshes, own, {.threads = t});
    const double s = Since(start);
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", r.error->Text().c_str());
      return 1;
    }
    std::printf(
        "{\"writer\": \"dorvik\", \"threads\": %u, \"bytes\": %llu, "
        "\"s\": %.4f}\n",
        t, static_cast<unsigned long long>(FileSize(own)), s);
  }
#ifdef DORVIK_HAVE_LIB3MF
  const std::string ref = dir + "/threemf_bench_lib3mf.3mf";
  const Clock::time_point start = Clock::now();
  const bool ok = WriteWithLib3mf(meshes, ref);
  const double s = Since(start);
  std::printf(
      "{\"writer\": \"lib3mf\", \"ok\": %s, \"bytes\": %llu, "
      "\"s\": %.4f}\n",
      ok ? "true" : "false",
      static_cast<unsigned long long>(ok ? FileSize(ref) : 0), s);
#endif
  for (const std::string& p : stl_paths) std::remove(p.c_str());
  return 0;
}
