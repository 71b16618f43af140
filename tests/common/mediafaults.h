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
