/*
 * Holds the out-of-line destructors and the do-nothing default frame selection.
 */
#include "core/objects/ph_zd_func.h"

ph_zoom_distortion_func::~ph_zoom_distortion_func() = default;
void ph_zoom_distortion_func::init_by_frame(int, int) {}
ph_zd_identity_func::~ph_zd_identity_func() = default;
