// A LibvpxInterface that hands every call on to another one: the base of a
// layer that changes or records a few of them (call_video_codecs.cpp, its
// test). Holds no state of its own; as thread-safe as the one it wraps.
#pragma once

#include <modules/video_coding/codecs/interface/libvpx_interface.h>

#include <memory>
#include <utility>

namespace orvik {

// A layer derives from this class, overrides the calls it cares about and reaches the wrapped
// object through the base version of the same method. The methods are const, so a layer that
// records calls needs mutable members or outside storage. Overriding one codec_control overload
// hides the others for calls made through the derived type; calls through LibvpxInterface still
// reach all of them.
class LibvpxForwarder : public webrtc::LibvpxInterface {
 public:
  // Takes ownership of `next`, which must not be null: the methods use it without a check.
  explicit LibvpxForwarder(std::unique_ptr<webrtc::LibvpxInterface> next) : next_(std::move(next)) {}

  // The result goes back unchanged, including the null that libvpx returns when an allocation
  // fails.
  vpx_image_t* img_alloc(vpx_image_t* img, vpx_img_fmt_t fmt, unsigned d_w, unsigned d_h,
                         unsigned align) const override {
    return next_->img_alloc(img, fmt, d_w, d_h, align);
  }
  // libvpx does not copy or own the pixels of a wrapped image, so img_data must stay valid as long
  // as the image is used.
  vpx_image_t* img_wrap(vpx_image_t* img, vpx_img_fmt_t fmt, unsigned d_w, unsigned d_h, unsigned stride_align,
                        unsigned char* img_data) const override {
    return next_->img_wrap(img, fmt, d_w, d_h, stride_align, img_data);
  }
  // Goes to the same object that allocated or wrapped the image. A layer that replaces the
  // allocation must replace this call as well.
  void img_free(vpx_image_t* img) const override { next_->img_free(img); }

  vpx_codec_err_t codec_enc_config_set(vpx_codec_ctx_t* ctx, const vpx_codec_enc_cfg_t* cfg) const override {
    return next_->codec_enc_config_set(ctx, cfg);
  }
  // The defaults are written into the caller's cfg, so a layer that wants other defaults changes
  // cfg after this call returns.
  vpx_codec_err_t codec_enc_config_default(vpx_codec_iface_t* iface, vpx_codec_enc_cfg_t* cfg,
                                           unsigned usage) const override {
    return next_->codec_enc_config_default(iface, cfg, usage);
  }
  vpx_codec_err_t codec_enc_init(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface, const vpx_codec_enc_cfg_t* cfg,
                                 vpx_codec_flags_t flags) const override {
    return next_->codec_enc_init(ctx, iface, cfg, flags);
  }
  // ctx, cfg and dsf each point to the first of num_enc elements, one per encoder. A layer that
  // looks at the configuration has to walk the whole array.
  vpx_codec_err_t codec_enc_init_multi(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface, vpx_codec_enc_cfg_t* cfg,
                                       int num_enc, vpx_codec_flags_t flags, vpx_rational_t* dsf) const override {
    return next_->codec_enc_init_multi(ctx, iface, cfg, num_enc, flags, dsf);
  }
  vpx_codec_err_t codec_destroy(vpx_codec_ctx_t* ctx) const override { return next_->codec_destroy(ctx); }

  // The overloads below differ only in the type of param. Each passes it on with that type, so the
  // same overload is chosen in the wrapped object. Dropping or merging one could convert the value
  // silently, for example from uint32_t to int.
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id, uint32_t param) const override {
    return next_->codec_control(ctx, id, param);
  }
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id, int param) const override {
    return next_->codec_control(ctx, id, param);
  }
  // Some control ids write their result through the pointer. It is passed on as it is, so the
  // value lands in the caller's variable.
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id, int* param) const override {
    return next_->codec_control(ctx, id, param);
  }
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id, vpx_roi_map* param) const override {
    return next_->codec_control(ctx, id, param);
  }
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id, vpx_active_map* param) const override {
    return next_->codec_control(ctx, id, param);
  }
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id,
                                vpx_scaling_mode* param) const override {
    return next_->codec_control(ctx, id, param);
  }
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id,
                                vpx_svc_extra_cfg_t* param) const override {
    return next_->codec_control(ctx, id, param);
  }
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id,
                                vpx_svc_frame_drop_t* param) const override {
    return next_->codec_control(ctx, id, param);
  }
  // A pointer type without an overload of its own converts to void* and arrives here, so a layer
  // watching one control id may have to override this one too.
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id, void* param) const override {
    return next_->codec_control(ctx, id, param);
  }
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id,
                                vpx_svc_layer_id_t* param) const override {
    return next_->codec_control(ctx, id, param);
  }
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id,
                                vpx_svc_ref_frame_config_t* param) const override {
    return next_->codec_control(ctx, id, param);
  }
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id,
                                vpx_svc_spatial_layer_sync_t* param) const override {
    return next_->codec_control(ctx, id, param);
  }
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id, vpx_rc_funcs_t* param) const override {
    return next_->codec_control(ctx, id, param);
  }

  // A null img is libvpx's request to flush the encoder, so an override must not assume there is a
  // picture.
  vpx_codec_err_t codec_encode(vpx_codec_ctx_t* ctx, const vpx_image_t* img, vpx_codec_pts_t pts, uint64_t duration,
                               vpx_enc_frame_flags_t flags, uint64_t deadline) const override {
    return next_->codec_encode(ctx, img, pts, duration, flags, deadline);
  }
  // The caller starts with a null iterator and repeats the call until it returns null. The
  // position lives in *iter, so a layer that makes extra calls with it would swallow packets.
  const vpx_codec_cx_pkt_t* codec_get_cx_data(vpx_codec_ctx_t* ctx, vpx_codec_iter_t* iter) const override {
    return next_->codec_get_cx_data(ctx, iter);
  }
  // May return null when libvpx has no detail to give.
  const char* codec_error_detail(vpx_codec_ctx_t* ctx) const override { return next_->codec_error_detail(ctx); }
  const char* codec_error(vpx_codec_ctx_t* ctx) const override { return next_->codec_error(ctx); }
  const char* codec_err_to_string(vpx_codec_err_t err) const override { return next_->codec_err_to_string(err); }

 private:
  // Being const, the pointer cannot be replaced or moved from, so the wrapped object stays the
  // same until the forwarder is destroyed.
  const std::unique_ptr<webrtc::LibvpxInterface> next_;
};

}  // namespace orvik
