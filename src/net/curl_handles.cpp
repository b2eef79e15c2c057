#include "net/curl_handles.h"

#include <csignal>
#include <mutex>
#include <string>

namespace vexa::net {

void net_global_init()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // With CURLOPT_NOSIGNAL set, a TLS write to a peer that has gone away raises SIGPIPE,
        // which would end the whole player; a failed write is reported as an error instead.
        std::signal(SIGPIPE, SIG_IGN);
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

std::optional<CurlEasy> CurlEasy::create()
{
    net_global_init();
    CURL* handle = curl_easy_init();
    if (handle == nullptr)
        return std::nullopt;
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    return CurlEasy(handle);
}

CurlEasy& CurlEasy::operator=(CurlEasy&& other) noexcept
{
    if (this != &other) {
        if (m_handle != nullptr)
            curl_easy_cleanup(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

CurlEasy::~CurlEasy()
{
    if (m_handle != nullptr)
        curl_easy_cleanup(m_handle);
}

void CurlEasy::reset()
{
    curl_easy_reset(m_handle);
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
}

std::optional<CurlMulti> CurlMulti::create()
{
    net_global_init();
    CURLM* handle = curl_multi_init();
    if (handle == nullptr)
        return std::nullopt;
    return CurlMulti(handle);
}

CurlMulti& CurlMulti::operator=(CurlMulti&& other) noexcept
{
    if (this != &other) {
        if (m_handle != nullptr)
            curl_multi_cleanup(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

CurlMulti::~CurlMulti()
{
    if (m_handle != nullptr)
        curl_multi_cleanup(m_handle);
}

CurlHeaderList& CurlHeaderList::operator=(CurlHeaderList&& other) noexcept
{
    if (this != &other) {
        curl_slist_free_all(m_list);
        m_list = std::exchange(other.m_list, nullptr);
    }
    return *this;
}

CurlHeaderList::~CurlHeaderList()
{
    curl_slist_free_all(m_list);
}

bool CurlHeaderList::append(std::string_view line)
{
    // curl copies the text, which must be NUL-terminated.
    const std::string copy(line);
    curl_slist* grown = curl_slist_append(m_list, copy.c_str());
    if (grown == nullptr)
        return false;
    m_list = grown;
    return true;
}

} // namespace vexa::net
