// Owners of libcurl's handles: the easy handle, the multi handle that drives one transfer,
// and the request header list. Each is move-only and frees its handle when destroyed.
// A handle belongs to one thread at a time; net_global_init() must run once before any
// thread uses curl.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include <curl/curl.h>

namespace vexa::net {

// Initialises curl (and the TLS library under it) once per process and makes the process
// ignore SIGPIPE. Call it at start-up, before other threads exist; later calls do nothing.
// The clients also call it, so tests and tools that skip start-up still get one init.
void net_global_init();

struct CurlEasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiCleanup {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;

// A new easy handle with CURLOPT_NOSIGNAL set; null when curl cannot allocate one.
CurlEasy make_curl_easy();
// A new multi handle; null when curl cannot allocate one.
CurlMulti make_curl_multi();
// Clears every option of the handle (its connections and caches stay) and sets
// CURLOPT_NOSIGNAL again.
void reset_curl_easy(CURL* handle);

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
