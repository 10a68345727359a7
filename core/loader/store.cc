// The store direction of the core loader: after the calculation it writes what the core found
// into a second project tree, the result project, index-aligned with the loaded project (camera
// i, group p and point k of group p are the loader's and the context's). The job path writes
// the skeleton, the filter flags and the deviations; the full store adds the solved geometry.
// The loaded project and the context are only read.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/loader/core_loader.h"
#include "core/loader/loader_error.h"
#include "core/objects/ph_error.h"

namespace ph {

namespace {

using namespace mrv4xml;

// Element i of a container member: a missing container throws the member's null pointer, a
// position beyond it std::out_of_range, an empty or foreign slot the element's null pointer.
template <typename P, typename C>
auto* child(kivxml::ptr<P, C>& member, int i, const char* elem_class) {
  auto* e = member[i];
  if (e == nullptr) kivxml::throw_null_pointer(elem_class);
  return e;
}

// The element of a member of the result project, which the skeleton must hold.
template <typename P, typename C>
C& present(kivxml::ptr<P, C>& member) {
  // Returns a reference, so the stores that run after store_structure() need no null test of their
  // own on a container.
  if (member.get() == nullptr) kivxml::throw_null_pointer(kivxml::cls_obj<C>::_classname);
  return *member.get();
}

template <typename C>
int size_of(const C& c) {
  // Cast to int because the element accessors and the loops here count with int.
  return static_cast<int>(c.children.size());
}

// Appends n empty elements.
template <typename C>
void append_empty(C& c, std::size_t n) {
  // The new elements carry no values; later stores find them by position and fill them in.
  for (std::size_t j = 0; j < n; ++j) c.gen_typed();
}

}  // namespace

// ---- The skeleton -----------------------------------------------------------------------------

void core_loader::store_structure(project_cls& result) {
  // Builds the elements by appending, so the result must start without lenses, cameras and point
  // groups, or its positions no longer match the loaded project. The loader's own lists give the
  // outer counts while the source tree gives the contents; child() throws where the tree holds
  // fewer elements than the lists.
  project_cls& src = *project;

  types::lenses* r_lenses = result.lenses.operator->();
  for (std::size_t i = 0; i < lenses.size(); ++i) {
    lens_cls* s = child(src.lenses, static_cast<int>(i), "lens");
    r_lenses->gen_typed()->dbid->value = std::as_const(*s).dbid();
  }

  types::cameras* r_cameras = result.cameras.operator->();
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    camera_cls* s = child(src.cameras, static_cast<int>(i), "camera");
    camera_cls* d = r_cameras->gen_typed();
    d->dbid->value = std::as_const(*s).dbid();
    d->dbid_lens->value = std::as_const(*s).dbid_lens();
    // Enum values are stored as their integer numbers, here and for the point group type below.
    d->cam_type->value = static_cast<int>(std::as_const(*s).cam_type());
    frame_range_cls* s_range = s->frame_range.operator->();
    frame_range_cls* d_range = d->frame_range.operator->();
    d_range->enabled->value = std::as_const(*s_range).enabled();
    d_range->a->value = std::as_const(*s_range).a();
    d_range->b->value = std::as_const(*s_range).b();
    // Only the flag is copied here; the focal lengths themselves are written by store_zoom().
    d->focal->enabled->value = std::as_const(*s->focal.operator->()).enabled();
    // One empty element per source frame, which store_deviations() later gives its pixel factor.
    append_empty(*d->frames_in_camera.operator->(), s->frames_in_camera->children.size());
  }

  types::pgroups* r_pgroups = result.pgroups.operator->();
  // Reserving only saves reallocations while groups are appended, so a missing source container is
  // simply passed over here.
  if (const types::pgroups* s_pgroups = src.pgroups.get())
    r_pgroups->children.reserve(r_pgroups->children.size() + s_pgroups->children.size());
  for (std::size_t p = 0; p < pgroups.size(); ++p) {
    pgroup_cls* s = child(src.pgroups, static_cast<int>(p), "pgroup");
    pgroup_cls* d = r_pgroups->gen_typed();
    d->dbid->value = std::as_const(*s).dbid();
    d->pg_type->value = static_cast<int>(std::as_const(*s).pg_type());

    types::points* d_points = d->points.operator->();
    // The count comes from the loader's num_p() and not from the source container; a source with
    // fewer points makes child() throw.
    for (int k = 0; k < num_p(static_cast<int>(p)); ++k) {
      point_cls* sp = child(s->points, k, "point");
      point_cls* dp = d_points->gen_typed();
      dp->dbid->value = std::as_const(*sp).dbid();
      types::cameras_in_point* d_cips = dp->cameras_in_point.operator->();
      types::cameras_in_point* s_cips = sp->cameras_in_point.operator->();
      for (int c = 0; c < size_of(*s_cips); ++c) {
        camera_in_point_cls* sc = s_cips->elem(c);
        // An empty slot raises an error and is not skipped, because skipping it would move later
        // elements to lower positions and break the index alignment.
        if (sc == nullptr) kivxml::throw_null_pointer("camera_in_point");
        camera_in_point_cls* dc = d_cips->gen_typed();
        dc->dbid_camera->value = std::as_const(*sc).dbid_camera();
        types::segments_in_point* d_segs = dc->segments_in_point.operator->();
        types::segments_in_point* s_segs = sc->segments_in_point.operator->();
        for (int g = 0; g < size_of(*s_segs); ++g) {
          segment_in_point_cls* ss = s_segs->elem(g);
          if (ss == nullptr) kivxml::throw_null_pointer("segment_in_point");
          segment_in_point_cls* ds = d_segs->gen_typed();
          // store_deviations() computes an observation's frame from this start plus its position,
          // so a segment starting at 10 with three elements covers frames 10, 11 and 12.
          ds->start_index->value = std::as_const(*ss).start_index();
          append_empty(*ds->frames_in_point.operator->(), ss->frames_in_point->children.size());
        }
      }
    }

    types::cameras_in_pgroup* d_cpgs = d->cameras_in_pgroup.operator->();
    // One element for each loader camera in loader order, so that position c means camera c in the
    // stores that follow.
    for (std::size_t c = 0; c < cameras.size(); ++c) {
      camera_in_pgroup_cls* sc =
          child(s->cameras_in_pgroup, static_cast<int>(c), "camera_in_pgroup");
      camera_in_pgroup_cls* dc = d_cpgs->gen_typed();
      dc->dbid_camera->value = std::as_const(*sc).dbid_camera();
      append_empty(*dc->frames_in_pgroup.operator->(), sc->frames_in_pgroup->children.size());
    }
  }
}

// Finds the target elements by position, so store_structure() must have run on the same result.
// store() does not call this method; a caller that wants the flags in the result has to do so
// itself.
void core_loader::store_dev_filter_flags(project_cls& result) {
  project_cls& src = *project;
  for (std::size_t p = 0; p < pgroups.size(); ++p) {
    pgroup_cls* d = child(result.pgroups, static_cast<int>(p), "pgroup");
    pgroup_cls* s = child(src.pgroups, static_cast<int>(p), "pgroup");
    for (std::size_t c = 0; c < cameras.size(); ++c) {
      const int ci = static_cast<int>(c);
      camera_in_pgroup_cls* dc = child(d->cameras_in_pgroup, ci, "camera_in_pgroup");
      camera_in_pgroup_cls* sc = child(s->cameras_in_pgroup, ci, "camera_in_pgroup");
      dc->dev_filter_flag->value = std::as_const(*sc).dev_filter_flag();
    }
  }
}

// ---- Deviations and frame status ----------------------------------------------------------

namespace {

// Per camera of one point group, the frame sums of w_stat w_dyn e (D) and of w_stat (W).
struct frame_sums {
  // Both are indexed by camera and then frame. store_deviations() sizes them from each camera's
  // sequence before the first observation is added.
  std::vector<std::vector<double>> d, w;
};

// The values of one observation of a point: w_dyn e and w_stat, added to the frame's sums,
// or zeros for an observation that does not count.
void set_observation(frame_in_point_cls& o, frame_sums& sums, int c, int f, double w_dyn_e,
                     double w_stat) {
  // The element keeps the deviation without the static weight, and only the sum includes it. With
  // e 0.5, w_dyn 2 and w_stat 3 the element gets deviation 1 and weight 3, and the frame sums grow
  // by 3 and 3.
  o.deviation->value = w_dyn_e;
  o.weight->value = w_stat;
  sums.d[static_cast<std::size_t>(c)][static_cast<std::size_t>(f)] += w_stat * w_dyn_e;
  sums.w[static_cast<std::size_t>(c)][static_cast<std::size_t>(f)] += w_stat;
}

// Writes explicit zeros and leaves the frame sums alone, so a rejected observation affects neither
// the frame's total nor the camera's.
void set_zero(frame_in_point_cls& o) {
  o.deviation->value = 0.0;
  o.weight->value = 0.0;
}

}  // namespace

// Checks each secondary stereo camera against its primary in every point group and frame. It
// throws when the primary is calculated and the secondary is not, although observes() reports the
// secondary as observing that group there. Nothing is written, so a caller can run it before
// changing the result.
void core_loader::require_both_eyes() const {
  const std::vector<kgs_entry>& entries = context->cameras().kgs_entries;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (entries[k].stereo_mode != MODE_SECONDARY) continue;
    const int partner = entries[k].i_kgs_partner;
    const ph_kgsequenz& eye = context->get_kgs(static_cast<int>(k));
    const ph_kgsequenz& primary = context->get_kgs(partner);
    // Frames beyond the shorter sequence have no counterpart to compare with: lengths of 100 and
    // 90 are checked for frames 0 to 89.
    const int n = std::min(eye.n_kg(), primary.n_kg());
    for (std::size_t g = 0; g < pgroups.size(); ++g)
      for (int f = 0; f < n; ++f) {
        const int p = static_cast<int>(g);
        // A frame counts as calculated with its status and its bundle defined.
        const auto calculated = [&](const ph_kgsequenz& q) {
          return bundle(q, p, f).status == CALCULATED && sb_ref{&q, p, f}.defd();
        };
        if (!calculated(primary) || calculated(eye) || !observes(eye, p, f)) continue;
        const ph_kgeometrie& o = eye.kg.at(static_cast<std::size_t>(f));
        std::ostringstream os;
        os << " in camera " << k << ", frame " << f << ": not calculated in point group " << g
           << " beside primary camera " << partner << ", interocular " << o.iocular
           << ", vertical_shift " << o.vshift << ", depth_shift " << o.dshift;
        throw error_invalid_stereo_project(os.str());
      }
  }
}

// Needs the elements made by store_structure(). The stereo check runs first, so a project it
// refuses leaves the result unchanged. After the pixel factors, each point group is handled in two
// passes: the points write their observations and add to the frame sums, then those sums are
// written per frame and totalled per camera.
void core_loader::store_deviations(project_cls& result) {
  require_both_eyes();
  const int n_cam = static_cast<int>(cameras.size());

  // Pixels per unit of image-plane length, frame by frame.
  for (int i = 0; i < n_cam; ++i) {
    ph_kgsequenz& seq = context->get_kgs(i);
    ph_kgsgruppe& grp = group_of(i);
    camera_cls* cam = child(result.cameras, i, "camera");
    types::frames_in_camera& frames = present(cam->frames_in_camera);
    for (int f = 0; f < seq.n_kg(); ++f) {
      frame_in_camera_cls* fc = frames.elem(f);
      if (fc == nullptr) kivxml::throw_null_pointer("frame_in_camera");
      fc->length_dl_to_px->value = grp.length_px_by_dl(i, f);
    }
  }

  for (std::size_t pi = 0; pi < pgroups.size(); ++pi) {
    const int p = static_cast<int>(pi);
    pg_entry& entry = context->point_groups().pg_entries.at(pi);
    const pginfo& pgi = entry.pgi;
    ph_pgruppe& pg = entry.pg;
    pgroup_cls* group = child(result.pgroups, p, "pgroup");
    const bool mocap = std::as_const(*group).pg_type() == db_pgroup_type::MOCAP;
    // The samples of a motion-capture group, bound to the group's hooks; released, and the
    // hooks with it, before the next group. Plain groups need none.
    std::unique_ptr<pslices> constellation;
    if (mocap) {
      constellation = std::make_unique<pslices>(pgi.num_p, pgi.n_samples());
      pgi.get_mocap_constellation(pg, *constellation);
    }
    // Created anew for each group, so the sums of one group cannot leak into the next. Each camera
    // gets its own number of frames, since the sequences may differ in length.
    frame_sums sums;
    std::vector<ph_kgsequenz*> seqs;
    for (int c = 0; c < n_cam; ++c) {
      seqs.push_back(&context->get_kgs(c));
      const auto n_f = static_cast<std::size_t>(seqs.back()->n_kg());
      sums.d.emplace_back(n_f, 0.0);
      sums.w.emplace_back(n_f, 0.0);
    }

    for (int k = 0; k < num_p(p); ++k) {
      point_cls* point = child(group->points, k, "point");
      if (mocap) {
        // A group with points has at least one point per sample; the guard keeps a broken
        // context from dividing by zero.
        const int n_s = pgi.num_p > 0 ? pgi.n_records() / pgi.num_p : 0;
        // Done before the test for a located point, so that every point of the group has its
        // sample slots when store_points() looks for them. With 4 points and 40 records each point
        // gets 10. The slots are appended, so a second run on the same result would double them.
        append_empty(*point->mocap_in_point->frames_in_mocap.operator->(),
                     static_cast<std::size_t>(n_s));
      }
      // The observations of a point without a position keep the empty elements of the skeleton;
      // not even zeros are written.
      if (!pg.good(k)) continue;
      const pg_point& located = pg.find_or_throw(k)->second;
      const bool finite = !located.inf;
      if (mocap)
        point->calc_status->value = static_cast<int>(
            pgi.is_backend_all(k) ? dbp_calc_status::BACKEND : dbp_calc_status::RELIABLE);
      // In a motion-capture group record k belongs to the first sample only, so the value is
      // replaced frame by frame further down.
      const point_reliability_enum r = pgi.record(k).reliability;
      if (!mocap) point->calc_status->value = static_cast<int>(convert(r));

      types::cameras_in_point& cips = present(point->cameras_in_point);
      for (int c = 0; c < n_cam; ++c) {
        camera_in_point_cls* cip = cips.elem(c);
        if (cip == nullptr) kivxml::throw_null_pointer("camera_in_point");
        ph_kgsequenz& seq = *seqs[static_cast<std::size_t>(c)];
        types::segments_in_point& segs = present(cip->segments_in_point);
        for (int g = 0; g < size_of(segs); ++g) {
          segment_in_point_cls* seg = segs.elem(g);
          if (seg == nullptr) kivxml::throw_null_pointer("segment_in_point");
          const int start = std::as_const(*seg).start_index();
          types::frames_in_point& obs = present(seg->frames_in_point);
          for (int j = 0; j < size_of(obs); ++j) {
            frame_in_point_cls* o = obs.elem(j);
            if (o == nullptr) kivxml::throw_null_pointer("frame_in_point");
            const int f = start + j;
            // An observation beyond the camera's range is no calculated frame.
            if (f >= seq.n_kg() || !sb_ref{&seq, p, f}.defd()) {
              set_zero(*o);
              continue;
            }
            const ph_sbuendel& sb = bundle(seq, p, f);
            // A bundle without this point's ray has nothing to measure.
            const ph_strahl_eintrag* ray = sb.rays.find(k);
            if (ray == nullptr) {
              set_zero(*o);
              continue;
            }
            // A plain point has one position for all frames. In a motion-capture group it moves,
            // so position and reliability are both taken again from the sample of frame f.
            vec3 x = located.p_trf;
            point_reliability_enum rel = r;
            if (mocap) {
              const pslice& slice = constellation->slices.at(static_cast<std::size_t>(f));
              const ps_point* sample = slice.points.find(k);
              if (sample == nullptr || sample->p == nullptr) {
                set_zero(*o);
                continue;
              }
              x = sample->p->p_trf;
              // Records are stored sample after sample, num_p to each: with 4 points, frame 3 and
              // point 2 give record 14.
              rel = pgi.record(f * pgi.num_p + k).reliability;
            }
            // Points with any other reliability are zeroed too, so the sums describe reliable
            // points alone.
            if (rel != RELIABLE) {
              set_zero(*o);
              continue;
            }
            const double e = dev(ray->trf.dir, sb.pos, x, finite);
            // Reached only when the frame is defined, the ray exists and the point is reliable
            // there, which makes this the one place where the sums grow.
            set_observation(*o, sums, c, f, ray->w_dyn * e, ray->w_stat());
          }
        }
      }
    }

    types::cameras_in_pgroup& cpgs = present(group->cameras_in_pgroup);
    for (int c = 0; c < n_cam; ++c) {
      camera_in_pgroup_cls* cpg = cpgs.elem(c);
      if (cpg == nullptr) kivxml::throw_null_pointer("camera_in_pgroup");
      ph_kgsequenz& seq = *seqs[static_cast<std::size_t>(c)];
      types::frames_in_pgroup& frames = present(cpg->frames_in_pgroup);
      double s = 0.0, t = 0.0;
      for (int f = 0; f < seq.n_kg(); ++f) {
        frame_in_pgroup_cls* fr = frames.elem(f);
        if (fr == nullptr) kivxml::throw_null_pointer("frame_in_pgroup");
        // Written before the test below, so a frame without a defined bundle still reports its
        // status while its deviation and weight stay unset.
        fr->status_in_frame->value = bundle(seq, p, f).status;
        if (!sb_ref{&seq, p, f}.defd()) continue;
        const double d = sums.d[static_cast<std::size_t>(c)][static_cast<std::size_t>(f)];
        const double w = sums.w[static_cast<std::size_t>(c)][static_cast<std::size_t>(f)];
        // Sum and weight are stored undivided, so a weighted mean is the deviation over the
        // weight. Observations adding 3 and 1 to the deviation, with weights 3 and 1, give 4 and
        // 4, a mean of 1.
        fr->deviation->value = d;
        fr->weight->value = w;
        s += d;
        t += w;
      }
      // The totals are sums over the camera's defined frames, undivided like the values of a
      // frame.
      cpg->deviation->value = s;
      cpg->weight->value = t;
    }
  }
}

// ---- The full store -----------------------------------------------------------------------

void core_loader::store(project_cls& result) {
  // The skeleton has to come first because the other stores look up its elements by position.
  // store_deviations() must precede store_points(), which fills the motion-capture sample slots
  // appended there and sets the status of located plain points once more.
  store_structure(result);
  store_deviations(result);
  store_camera_path(result);
  store_zoom(result);
  store_rootframes(result);
  store_points(result);
}

void core_loader::store_camera_path(project_cls& result) {
  for (std::size_t pi = 0; pi < pgroups.size(); ++pi) {
    const int p = static_cast<int>(pi);
    pgroup_cls* group = child(result.pgroups, p, "pgroup");
    for (std::size_t ci = 0; ci < cameras.size(); ++ci) {
      const int c = static_cast<int>(ci);
      ph_kgsequenz& seq = *group_of(c).find_or_throw(c);
      camera_in_pgroup_cls* cpg = present(group->cameras_in_pgroup).elem(c);
      if (cpg == nullptr) kivxml::throw_null_pointer("camera_in_pgroup");
      types::frames_in_pgroup& frames = present(cpg->frames_in_pgroup);
      // Position f means the same frame in the sequence and in the skeleton, so the skeleton needs
      // at least as many elements as the sequence has frames.
      for (int f = 0; f < seq.n_kg(); ++f) {
        frame_in_pgroup_cls* fr = frames.elem(f);
        if (fr == nullptr) kivxml::throw_null_pointer("frame_in_pgroup");
        const ph_sbuendel& sb = bundle(seq, p, f);
        fr->defd->value = true;
        fr->position_3d->set(sb.pos);
        fr->rotation_3d->set(sb.orn);
        fr->status_in_frame->value = sb.status;
      }
    }
  }
}

// Writes one focal length per frame as the product of the frame's zoom, the sequence's zoom factor
// and the group's focal length: a zoom of 1.2, a factor of 1 and a length of 3.5 give 4.2. The
// whole curve is stored as a single vector on the camera.
void core_loader::store_zoom(project_cls& result) {
  for (std::size_t ci = 0; ci < cameras.size(); ++ci) {
    const int c = static_cast<int>(ci);
    ph_kgsgruppe& grp = group_of(c);
    const ph_kgsequenz& seq = *grp.find_or_throw(c);
    umath::vektor_rt<double> v(seq.n_kg());
    for (int f = 0; f < seq.n_kg(); ++f)
      v[f] = seq.kg[static_cast<std::size_t>(f)].zoom * seq.zoom_factor * grp.fl();
    camera_cls* cam = child(result.cameras, c, "camera");
    // The vector is handed over by move, so v must not be read after this line.
    cam->focal->values_cm->value = std::move(v);
  }
}

// Walks the groups of the result and takes the entry at the same position in the context. A result
// with more groups than the context makes at() throw.
void core_loader::store_rootframes(project_cls& result) {
  types::pgroups* groups = result.pgroups.operator->();
  for (int p = 0; p < size_of(*groups); ++p) {
    pgroup_cls* group = groups->elem(p);
    if (group == nullptr) kivxml::throw_null_pointer("pgroup");
    const pg_entry& entry = context->point_groups().pg_entries.at(static_cast<std::size_t>(p));
    for (int r = 0; r < 2; ++r) {
      const rootframe_entry& slot = entry.rootframes[r];
      // A negative camera or frame marks a slot as unused, and no element is made for it.
      if (slot.i_kgs < 0 || slot.i_frame < 0) continue;
      camera_cls* cam = cameras.at(static_cast<std::size_t>(slot.i_kgs));
      rootframe_cls* rf = group->rootframes->gen_typed();
      // The slot number is stored because the element's position may differ from it: when only
      // slot 1 is used, its element sits at position 0.
      rf->index->value = r;
      rf->dbid_camera->value = std::as_const(*cam).dbid();
      rf->frame_index->value = slot.i_frame;
    }
  }
}

// Handles a group in two steps: all its points are first marked as not calculated, then those with
// a position are overwritten. Plain groups get one position per point, groups with several records
// per point one position per sample.
void core_loader::store_points(project_cls& result) {
  types::pgroups* groups = result.pgroups.operator->();
  for (int p = 0; p < size_of(*groups); ++p) {
    pgroup_cls* group = groups->elem(p);
    if (group == nullptr) kivxml::throw_null_pointer("pgroup");
    const pg_entry& entry = context->point_groups().pg_entries.at(static_cast<std::size_t>(p));
    const pginfo& pgi = entry.pgi;
    const ph_pgruppe& pg = entry.pg;
    types::points* points = group->points.operator->();
    for (int k = 0; k < size_of(*points); ++k) {
      point_cls* point = points->elem(k);
      if (point == nullptr) kivxml::throw_null_pointer("point");
      // These defaults remain on points that the branches below do not reach.
      point->is_calculated->value = false;
      point->has_z_depth->value = true;
    }
    // As many records as points means one record each, so the point index is also the record
    // index.
    if (pgi.num_p == pgi.n_records()) {
      for (const auto& [k, located] : pg.points) {
        point_cls* point = child(group->points, k, "point");
        const pinfo& rec = pgi.record(k);
        point->is_calculated->value = true;
        point->has_z_depth->value = rec.hdi;
        point->position_3d->set(located.p_trf);
        point->calc_status->value = static_cast<int>(rec.reliability);
      }
    } else if (pgi.num_p > 0) {
      const int n_s = pgi.n_records() / pgi.num_p;
      for (int k = 0; k < pgi.num_p; ++k) {
        // A point without defined depth information in any sample keeps its defaults and stays
        // uncalculated.
        if (!pgi.has_defd_depth_info_any(k)) continue;
        point_cls* point = child(group->points, k, "point");
        point->is_calculated->value = true;
        point->has_z_depth->value = pgi.has_depth_info_any(k);
        for (int s = 0; s < n_s; ++s) {
          // The same numbering as in store_deviations(): with 5 points, sample 2 and point 1 give
          // record 11.
          const int rec = s * pgi.num_p + k;
          // A sample without a position leaves its slot empty but still uses up its place, so slot
          // s remains sample s.
          if (!pg.good(rec)) continue;
          mocap_in_point_cls& mocap = present(point->mocap_in_point);
          // The slots come from store_deviations(); if the container is missing, present() throws
          // instead of creating it.
          frame_in_mocap_cls* sample = present(mocap.frames_in_mocap).elem(s);
          if (sample == nullptr) kivxml::throw_null_pointer("frame_in_mocap");
          sample->position_3d->set(pg.find_or_throw(rec)->second.p_trf);
        }
      }
    }
  }
}

}  // namespace ph
