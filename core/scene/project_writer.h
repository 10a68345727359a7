// The project of a truth scene as the node receives it: one lens without distortion, one
// sequence camera per arc, one camera point group holding every point with one segment per
// track window, the scene's plane constraints, the second group of the kinds that have one
// (an OBJECT or MOCAP group 1, every point seen at every frame), and every leaf the loader, the lens wrapper and
// the result store read. The
// tree is built through the schema's classes and written in the binary node form (element id
// first) or as XML text.
#ifndef MRV_CORE_SCENE_PROJECT_WRITER_H
#define MRV_CORE_SCENE_PROJECT_WRITER_H

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "core/scene/scene.h"
#include "schema/mrv4xml.h"

namespace ph::scene {

enum class project_form { binary, xml };

// The distortion model of the scene lens; with empty parameters it maps every ray to itself.
inline constexpr const char* kLensModel = "MIR4 Radial - Standard, Degree 4";

// misc/grid_size of the scenes with plane constraints or a locked path (1 otherwise).
inline constexpr double kConstrainedGridSize = 100.0;

// The object ids of the written project.
inline void* lens_id() { return reinterpret_cast<void*>(std::uintptr_t{0x100}); }
inline void* camera_id(int k) { return reinterpret_cast<void*>(std::uintptr_t(0x200 + k)); }
inline void* pgroup_id(int g = 0) { return reinterpret_cast<void*>(std::uintptr_t(0x300 + g)); }
inline void* point_id(int i) { return reinterpret_cast<void*>(std::uintptr_t(0x10000 + i)); }
// The points of the second group (point group 1).
inline void* group_point_id(int i) { return reinterpret_cast<void*>(std::uintptr_t(0x20000 + i)); }

// Registers the project schema and initialises its classes unless a class of it is known
// already (the program's start-up did it). Call before any thread uses the schema.
void ensure_schema();

// The project tree of s (ensure_schema first).
std::unique_ptr<mrv4xml::project_cls> make_project(const truth_scene& s);

// The tree in one form; the XML text carries 17 significant digits, so both forms read back
// to the same values.
void write_project(const kivxml::node& project, project_form form, std::ostream& os);
std::string project_bytes(const truth_scene& s, project_form form);

// A project in either form read back: the binary form when the bytes start with the
// project's element id, the XML text otherwise. Null when the bytes hold no project;
// errors of the forms propagate.
std::unique_ptr<mrv4xml::project_cls> read_project(const std::string& bytes);

}  // namespace ph::scene

#endif
