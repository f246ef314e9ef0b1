// Owners for libcurl handles.
#pragma once

#include <memory>

#include <curl/curl.h>

namespace util {

struct CurlDeleter {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
// One easy handle; null when libcurl could not make one.
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

struct CurlSlistDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// curl_global_init(flags) for the life of the object, curl_global_cleanup
// after; ok() tells whether the initialisation succeeded. One in main.
class CurlGlobal {
public:
    explicit CurlGlobal(long flags) : ok_(curl_global_init(flags) == CURLE_OK) {}
    ~CurlGlobal() { if (ok_) curl_global_cleanup(); }
    CurlGlobal(const CurlGlobal &) = delete;
    CurlGlobal &operator=(const CurlGlobal &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

}  // namespace util
