// Owning holders for GLib objects: each holds exactly one reference. adopt() takes over a
// reference the caller already owns ("transfer full"); retain() takes a new one ("transfer
// none"). Widgets owned by their container are never wrapped. Main thread, like GTK itself.
#pragma once

#include <memory>
#include <utility>

#include <glib-object.h>

namespace vexa::desktop {

template <typename T> class GObjectHolder {
public:
    GObjectHolder() = default;
    ~GObjectHolder() { reset(); }
    GObjectHolder(GObjectHolder&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    GObjectHolder& operator=(GObjectHolder&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    GObjectHolder(const GObjectHolder&) = delete;
    GObjectHolder& operator=(const GObjectHolder&) = delete;

    static GObjectHolder adopt(T* object)
    {
        GObjectHolder holder;
        holder.m_object = object;
        return holder;
    }

    static GObjectHolder retain(T* object)
    {
        if (object != nullptr)
            g_object_ref(object);
        return adopt(object);
    }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    T* release() { return std::exchange(m_object, nullptr); }

    void reset()
    {
        if (m_object != nullptr)
            g_object_unref(std::exchange(m_object, nullptr));
    }

private:
    T* m_object = nullptr;
};

struct GFreeDeleter {
    void operator()(void* memory) const { g_free(memory); }
};
using GCharHolder = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorHolder = std::unique_ptr<GError, GErrorDeleter>;

} // namespace vexa::desktop
