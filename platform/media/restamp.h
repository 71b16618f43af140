#pragma once
// The timestamp repair before the muxer, for encoders that need it. Header only, on GStreamer
// alone, so that the benchmarks' gst-launch reference repairs the same way as the recorder.
#include <gst/gst.h>

#include <deque>
#include <memory>
#include <mutex>

namespace ts::media {

// Some encoders (avenc_* of this GStreamer release among them) put no usable timestamps on their
// output or shift them by a large offset, and avimux then interleaves the picture after all of
// the sound, holding it back until the queue is full. Frames leave such encoders in the order
// they went in, so each output frame takes the timestamp of the oldest frame still inside.
struct Restamp {
    std::mutex mutex; // the encoder's input and output threads
    std::deque<GstClockTime> pending;
};

inline GstPadProbeReturn RestampIn(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *r = static_cast<std::shared_ptr<Restamp> *>(data)->get();
    std::lock_guard lock(r->mutex);
    r->pending.push_back(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)));
    return GST_PAD_PROBE_OK;
}

inline GstPadProbeReturn RestampOut(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *r = static_cast<std::shared_ptr<Restamp> *>(data)->get();
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        // The encoder may shift its output segment; the restamped frames live in a plain one.
        GstEvent *ev = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(ev) == GST_EVENT_SEGMENT) {
            GstSegment seg;
            gst_segment_init(&seg, GST_FORMAT_TIME);
            GstEvent *plain = gst_event_new_segment(&seg);
            gst_event_set_seqnum(plain, gst_event_get_seqnum(ev));
            gst_event_unref(ev);
            GST_PAD_PROBE_INFO_DATA(info) = plain;
        }
        return GST_PAD_PROBE_OK;
    }
    GstClockTime ts;
    {
        std::lock_guard lock(r->mutex);
        if (r->pending.empty())
            return GST_PAD_PROBE_OK;
        ts = r->pending.front();
        r->pending.pop_front();
    }
    GstBuffer *buf = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_BUFFER_PTS(buf) = ts;
    GST_BUFFER_DTS(buf) = ts;
    GST_PAD_PROBE_INFO_DATA(info) = buf;
    return GST_PAD_PROBE_OK;
}

inline void DeleteRestamp(gpointer data)
{
    delete static_cast<std::shared_ptr<Restamp> *>(data);
}

// Gives the encoder's output the timestamps of its input, in a plain segment.
inline void AddRestamp(GstElement *enc)
{
    auto r = std::make_shared<Restamp>();
    GstPad *in = gst_element_get_static_pad(enc, "sink");
    GstPad *out = gst_element_get_static_pad(enc, "src");
    gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER, RestampIn, new std::shared_ptr<Restamp>(r), DeleteRestamp);
    gst_pad_add_probe(out, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      RestampOut, new std::shared_ptr<Restamp>(r), DeleteRestamp);
    gst_object_unref(in);
    gst_object_unref(out);
}

} // namespace ts::media
