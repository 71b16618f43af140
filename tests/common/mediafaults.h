#pragma once
// Real faults for the media graph: an element that fails as a driver or an encoder does (it posts
// an error of its own), and a device whose element cannot be made any more (its factory leaves
// the registry) until it comes back.
#include <gst/gst.h>

// The element made by `factory` inside a pipeline or bin (a new reference), or nullptr.
inline GstElement *FindElement(GstElement *bin, const char *factory)
{
    GstElement *found = nullptr;
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue v = G_VALUE_INIT;
    while (!found && gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
        auto *e = GST_ELEMENT(g_value_get_object(&v));
        GstElementFactory *f = gst_element_get_factory(e);
        if (f && g_strcmp0(GST_OBJECT_NAME(f), factory) == 0)
            found = GST_ELEMENT(gst_object_ref(e));
        g_value_reset(&v);
    }
    g_value_unset(&v);
    gst_iterator_free(it);
    return found;
}

// The element posts the error a failing device posts.
inline bool FailElement(GstElement *pipeline, const char *factory)
{
    GstElement *e = FindElement(pipeline, factory);
    if (!e)
        return false;
    GST_ELEMENT_ERROR(e, RESOURCE, READ, ("device removed"), ("posted by the test"));
    gst_object_unref(e);
    return true;
}

// While it lives, elements of `factory` cannot be made: the device is gone.
class FactoryAway {
public:
    explicit FactoryAway(const char *factory)
        : m_feature(GST_PLUGIN_FEATURE(gst_element_factory_find(factory)))
    {
        if (m_feature)
            gst_registry_remove_feature(gst_registry_get(), m_feature); // we keep our reference
    }
    ~FactoryAway() { Return(); }
    void Return()
    {
        if (!m_feature)
            return;
        gst_registry_add_feature(gst_registry_get(), m_feature); // takes our reference
        m_feature = nullptr;
    }
    FactoryAway(const FactoryAway &) = delete;
    FactoryAway &operator=(const FactoryAway &) = delete;

private:
    GstPluginFeature *m_feature;
};

// While it lives, the element named `name` in the pipeline sends nothing downstream: no format,
// no buffer, no end (a device that opens and then never delivers). Its own thread runs on.
class SendsNothing {
public:
    SendsNothing(GstElement *pipeline, const char *name)
    {
        GstElement *e = gst_bin_get_by_name(GST_BIN(pipeline), name);
        if (!e)
            return;
        m_pad = gst_element_get_static_pad(e, "src");
        gst_object_unref(e);
        if (m_pad)
            m_probe = gst_pad_add_probe(m_pad, GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM,
                                        [](GstPad *, GstPadProbeInfo *info, gpointer) {
                                            if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
                                                const GstEventType t = GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info));
                                                if (t == GST_EVENT_FLUSH_START || t == GST_EVENT_FLUSH_STOP)
                                                    return GST_PAD_PROBE_OK;
                                            }
                                            return GST_PAD_PROBE_DROP;
                                        }, nullptr, nullptr);
    }
    ~SendsNothing()
    {
        if (m_pad) {
            gst_pad_remove_probe(m_pad, m_probe);
            gst_object_unref(m_pad);
        }
    }
    bool Holds() const { return m_probe != 0; }
    SendsNothing(const SendsNothing &) = delete;
    SendsNothing &operator=(const SendsNothing &) = delete;

private:
    GstPad *m_pad = nullptr;
    gulong m_probe = 0;
};
