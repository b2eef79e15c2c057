// Owners of libcurl's handles: the easy handle, the multi handle that drives one transfer,
// and the request header list. Each is move-only, frees its handle in the destructor and
// is made by a factory, so that no constructor can fail. A handle belongs to one thread
// at a time; net_global_init() must run once before any thread uses curl.
#pragma once

#include <curl/curl.h>
#include <optional>
#include <string_view>
#include <utility>

namespace vexa::net {

// Initialises curl (and the TLS library under it) once per process and makes the process
// ignore SIGPIPE. Call it at start-up, before other threads exist; later calls do nothing.
// The clients also call it, so tests and tools that skip start-up still get one init.
void net_global_init();

class CurlEasy {
public:
    // A new easy handle with CURLOPT_NOSIGNAL set, or nothing when curl cannot allocate one.
    static std::optional<CurlEasy> create();

    CurlEasy(CurlEasy&& other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr))
    {
    }
    CurlEasy& operator=(CurlEasy&& other) noexcept;
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;
    ~CurlEasy();

    CURL* get() const { return m_handle; }

    // Clears every option (connections and caches stay) and sets CURLOPT_NOSIGNAL again.
    void reset();

private:
    explicit CurlEasy(CURL* handle)
        : m_handle(handle)
    {
    }
    CURL* m_handle = nullptr;
};

class CurlMulti {
public:
    static std::optional<CurlMulti> create();

    CurlMulti(CurlMulti&& other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr))
    {
    }
    CurlMulti& operator=(CurlMulti&& other) noexcept;
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;
    ~CurlMulti();

    CURLM* get() const { return m_handle; }

private:
    explicit CurlMulti(CURLM* handle)
        : m_handle(handle)
    {
    }
    CURLM* m_handle = nullptr;
};

class CurlHeaderList {
public:
    CurlHeaderList() = default;
    CurlHeaderList(CurlHeaderList&& other) noexcept
        : m_list(std::exchange(other.m_list, nullptr))
    {
    }
    CurlHeaderList& operator=(CurlHeaderList&& other) noexcept;
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;
    ~CurlHeaderList();

    // Adds one "Name: value" line; false when curl cannot allocate it.
    [[nodiscard]] bool append(std::string_view line);

    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

} // namespace vexa::net
