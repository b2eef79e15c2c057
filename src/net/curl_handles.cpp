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

CurlEasy make_curl_easy()
{
    net_global_init();
    CurlEasy handle(curl_easy_init());
    if (handle)
        curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
    return handle;
}

CurlMulti make_curl_multi()
{
    net_global_init();
    return CurlMulti(curl_multi_init());
}

void reset_curl_easy(CURL* handle)
{
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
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
