// The page's face of the library, as a WebAssembly module (embind): one
// design at a time, read from a parameter file's text as the program reads
// it, its parts meshed for the preview, and its files made as the program
// writes them.
//
//   keys() -> [{key, help, table}]
//   set(toml, name) -> {toml, figures} or {error}
//   mesh(part, cells, threads) -> {positions, indices, volume} or {error}
//   file(part, format, cells, threads) -> {bytes} or {error}
//
// A refused text leaves the design as it was. The arrays returned are views
// of the module's memory, good until the next call: the caller copies them.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dorvik/settings.h"
#include "mesh/mesh.h"
#include "objects/box.h"
#include "objects/design.h"
#include "params/fields.h"
#include "stl/export.h"
#include "threemf/export_3mf.h"
#include "web/lib/memory_files.h"

namespace dorvik::web {
namespace {

using emscripten::val;

// The design as the program holds it, read from a parameter file, and the
// kit MakeKit makes of it.
struct Current {
  program::ProgramSettings settings;
  Kit kit;
};

std::optional<Current>& TheCurrent() {
  static std::optional<Current> current;
  return current;
}

// The program's line for a refusal.
val Refused(const std::string& text) {
  val out = val::object();
  out.set("error", "dorvik: " + text);
  return out;
}

// What the program reads from `toml` saved as the parameter file `name`,
// and the kit it makes of it.
Result<Current> Read(const std::string& toml, const std::string& name) {
  Current current;
  if (name.empty() || name.find('/') != std::string::npos) {
    return {current, Error("a parameter file's name without a directory")};
  }
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr ||
      std::fwrite(toml.data(), 1, toml.size(), file) != toml.size()) {
    if (file != nullptr) std::fclose(file);
    return {current, Error("write " + name + ": failed")};
  }
  std::fclose(file);
  const std::vector<const char*> argv = {"dorvik", "--params", name.c_str()};
  const program::CommandLineOutcome read = program::ReadCommandLine(
      static_cast<int>(argv.size()), argv.data(), current.settings);
  std::remove(name.c_str());
  if (read.action != program::CommandLineOutcome::Action::kRun) {
    return {current, Error(read.text)};
  }
  Result<Kit> kit = MakeKit(current.settings.design, current.settings.cells);
  if (!kit.ok()) return {current, kit.error};
  current.kit = std::move(kit.value);
  return {current, std::nullopt};
}

val Figures(const Current& current) {
  const Design& design = current.settings.design;
  const BoxParams r = KitRecord(design);
  const KitFigures kit = MeasureKit(r);
  val out = val::object();
  val outer = val::array();
  outer.call<void>("push", r.Size.x + 2 * r.Wall);
  outer.call<void>("push", r.Size.y + 2 * r.Wall);
  outer.call<void>("push", r.Size.z + 2 * r.Wall);
  out.set("outer", outer);
  out.set("wall", r.Wall);
  out.set("bottomHeight", kit.BottomHeight);
  out.set("lidHeight", kit.LidHeight);
  out.set("rim", kit.Rim);
  out.set("lip", kit.Lip);
  out.set("clearance", kit.Clearance);
  out.set("jointBottom", kit.JointBottom);
  out.set("jointTop", kit.JointTop);
  out.set("hollow", IsHollow(design));
  out.set("lid", static_cast<bool>(current.kit.lid));
  out.set("cells", static_cast<double>(current.settings.cells));
  val warnings = val::array();
  for (const std::string& w : current.kit.warnings) {
    warnings.call<void>("push", "dorvik: warning: " + w);
  }
  if (current.settings.simplify) {
    warnings.call<void>("push", std::string("simplify: not offered here (no "
                                            "meshoptimizer): the files are not "
                                            "simplified"));
  }
  out.set("warnings", warnings);
  return out;
}

val Set(const std::string& toml, const std::string& name) {
  Result<Current> read = Read(toml, name);
  if (!read.ok()) return Refused(read.error->Text());
  TheCurrent() = std::move(read.value);
  val out = val::object();
  out.set("toml", program::ParamsText(TheCurrent()->settings));
  out.set("figures", Figures(*TheCurrent()));
  return out;
}

// The keys of a parameter file's design, in the program's order: each with
// its help, and whether it is a table ([KEY] or [[KEY]]) rather than a value.
val Keys() {
  Design design = program::BuiltInDesign();
  std::int64_t cells = 0;
  const Design defaults = program::BuiltInDesign();
  val out = val::array();
  for (const params::Field& f :
       params::DesignFields(design, cells, defaults, cells)) {
    val key = val::object();
    key.set("key", f.key);
    key.set("help", f.help);
    key.set("table", f.kind == params::FieldKind::kOpenings ||
                         f.kind == params::FieldKind::kBoard ||
                         f.kind == params::FieldKind::kPosts);
    out.call<void>("push", key);
  }
  return out;
}

// Threads for a call: no more than the module keeps ready (the page's
// processors), since a thread it would have to start could not start
// while the caller waits; one where the module has no threads.
unsigned Threads(int asked) {
#if defined(__EMSCRIPTEN_PTHREADS__)
  const unsigned ready = std::max(1u, std::thread::hardware_concurrency());
  if (asked <= 0) return ready;
  return std::min(static_cast<unsigned>(asked), ready);
#else
  (void)asked;
  return 1;
#endif
}

// The part named `part` of the current kit, if it has one.
const Solid* PartOf(const std::string& part) {
  if (!TheCurrent()) return nullptr;
  const Kit& kit = TheCurrent()->kit;
  if (part == "shell") return &kit.shell;
  if (part == "lid" && kit.lid) return &kit.lid;
  return nullptr;
}

val Mesh(const std::string& part, int cells, int threads) {
  static IndexedMesh mesh;
  const Solid* solid = PartOf(part);
  if (solid == nullptr) return Refused("no part '" + part + "'");
  MeshOptions options;
  options.threads = Threads(threads);
  mesh = {};
  Result<IndexedMesh> made = MeshSolid(*solid, cells, options);
  if (!made.ok()) return Refused(made.error->Text());
  mesh = std::move(made.value);
  // The volume the mesh encloses: a sum over its facets, each with the
  // origin a tetrahedron.
  double volume = 0;
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    const auto& a = mesh.vertices[mesh.triangles[t][0]];
    const auto& b = mesh.vertices[mesh.triangles[t][1]];
    const auto& c = mesh.vertices[mesh.triangles[t][2]];
    volume += (double{a[0]} * (double{b[1]} * c[2] - double{b[2]} * c[1]) +
               double{a[1]} * (double{b[2]} * c[0] - double{b[0]} * c[2]) +
               double{a[2]} * (double{b[0]} * c[1] - double{b[1]} * c[0])) /
              6;
  }
  val out = val::object();
  out.set("positions",
          val(emscripten::typed_memory_view(
              mesh.vertices.size() * 3,
              reinterpret_cast<const float*>(mesh.vertices.data()))));
  out.set("indices",
          val(emscripten::typed_memory_view(
              mesh.triangles.size() * 3,
              reinterpret_cast<const std::uint32_t*>(mesh.triangles.data()))));
  out.set("volume", volume);
  return out;
}

val File(const std::string& part, const std::string& format, int cells,
         int threads) {
  static std::vector<std::uint8_t> bytes;
  if (!TheCurrent()) return Refused("no design");
  ExportOptions options;
  options.threads = Threads(threads);
  options.progress = nullptr;
  options.refuse_empty = true;
  options.memory_mib = TheCurrent()->settings.memory_mib;
  std::string path;
  MaybeError failed;
  if (format == "3mf") {
    // The kit is one package of both parts, as the program writes it when
    // the lid goes to the output's own package; a part is a package of
    // its own.
    const Kit& kit = TheCurrent()->kit;
    std::vector<NamedSolid> parts;
    if (part == "shell" || part == "kit") parts.push_back({"shell", kit.shell});
    if ((part == "lid" || part == "kit") && kit.lid) {
      parts.push_back({"lid", kit.lid});
    }
    if (parts.empty() || (part != "shell" && part != "lid" && part != "kit")) {
      return Refused("no part '" + part + "'");
    }
    path = part + ".3mf";
    failed = Export3MF(parts, cells, path, options).error;
  } else if (format == "stl") {
    const Solid* solid = PartOf(part);
    if (solid == nullptr) return Refused("no STL file of '" + part + "'");
    path = part + ".stl";
    failed = ExportSTL(*solid, cells, path, options).error;
  } else {
    return Refused("not stl or 3mf: '" + format + "'");
  }
  if (failed) return Refused(failed->Text());
  std::optional<std::vector<std::uint8_t>> made = TakeFile(path);
  if (!made) return Refused("export " + path + ": no file");
  bytes = std::move(*made);
  val out = val::object();
  out.set("bytes",
          val(emscripten::typed_memory_view(bytes.size(), bytes.data())));
  return out;
}

}  // namespace
}  // namespace dorvik::web

EMSCRIPTEN_BINDINGS(dorvik) {
  emscripten::function("keys", &dorvik::web::Keys);
  emscripten::function("set", &dorvik::web::Set);
  emscripten::function("mesh", &dorvik::web::Mesh);
  emscripten::function("file", &dorvik::web::File);
}
