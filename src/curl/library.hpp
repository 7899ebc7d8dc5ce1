// libcurl, loaded when it is first needed. Only the commands that send mail
// or build an activation link use it; linked directly, it and the dozen
// libraries it brings would add to the start-up of every command. Its
// functions are called only through this table: by the mailer's SMTP client
// and by curl::Url.
#pragma once

#include <curl/curl.h>

#include "core/error.hpp"

namespace verdanel::curl {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

// The loaded library (the same one on every call), or why it could not be
// loaded.
Result<const CurlLibrary*> loadCurl();

}  // namespace verdanel::curl
