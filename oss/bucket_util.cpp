// Bucket requests: options, host and URI of an object, get object.
#include "oss/bucket_util.h"

#include <apr_strings.h>

#include <cstring>

#include "oss/blob_http_io.h"
#include "oss/blob_status.h"
#include "oss/blob_transport.h"
#include "oss/blob_util.h"
#include "oss/bucket_auth.h"

namespace wf::oss {

BucketRequestOptions* bucket_request_options_create(const char* endpoint, const char* key_id,
                                                    const char* key_secret) {
  apr_pool_t* pool = nullptr;
  // Each record gets its own child pool of the process pool; returns null when the pool cannot be
  // made.
  if (apr_pool_create(&pool, blob_process_pool()) != APR_SUCCESS) return nullptr;
  auto* options =
      static_cast<BucketRequestOptions*>(apr_pcalloc(pool, sizeof(BucketRequestOptions)));
  options->config = static_cast<BlobConfig*>(apr_pcalloc(pool, sizeof(BlobConfig)));
  options->config->endpoint = apr_pstrdup(pool, endpoint);
  options->config->access_key_id = apr_pstrdup(pool, key_id);
  options->config->access_key_secret = apr_pstrdup(pool, key_secret);
  options->config->sts_token = nullptr;
  options->config->is_cname = 0;
  options->ctl = blob_http_controller_create(pool);
  return options;
}

void bucket_request_options_destroy(BucketRequestOptions* options) {
  // A null record is ignored.
  if (options != nullptr) apr_pool_destroy(options->ctl->pool);
}

void bucket_init_object_request(const BucketRequestOptions* options, const char* bucket,
                                const char* key, int method, BlobHttpRequest* req) {
  apr_pool_t* pool = options->ctl->pool;
  const BlobConfig* config = options->config;
  const char* host = config->endpoint;
  req->proto = "";
  // The scheme is stripped from the endpoint and kept as proto. A bare endpoint leaves proto
  // empty.
  if (strncmp(host, "https://", 8) == 0) {
    req->proto = "https://";
    host += 8;
  } else if (strncmp(host, "http://", 7) == 0) {
    req->proto = "http://";
    host += 7;
  }
  req->method = method;
  req->pool = pool;
  req->resource = apr_psprintf(pool, "%s/%s", bucket, key);
  if (config->is_cname) {
    req->host = apr_pstrdup(pool, host);
    req->uri = apr_pstrdup(pool, key);
  } else if (blob_is_valid_ip(host)) {
    req->host = apr_pstrdup(pool, host);
    req->uri = apr_psprintf(pool, "%s/%s", bucket, key);
  } else {
    req->host = apr_psprintf(pool, "%s.%s", bucket, host);
    req->uri = apr_pstrdup(pool, key);
  }
}

BlobStatus* bucket_get_object_to_buffer(const BucketRequestOptions* options, const char* bucket,
                                        const char* key, apr_table_t* headers, apr_table_t* params,
                                        apr_array_header_t** body, apr_table_t** resp_headers) {
  apr_pool_t* pool = options->ctl->pool;
  BlobStatus* s = blob_status_create(pool);
  auto* req = static_cast<BlobHttpRequest*>(apr_pcalloc(pool, sizeof(BlobHttpRequest)));
  auto* resp = static_cast<BlobHttpResponse*>(apr_pcalloc(pool, sizeof(BlobHttpResponse)));
  // Tables the caller passes are used, and changed, in place. The security token below is added to
  // them.
  req->headers = headers != nullptr ? headers : apr_table_make(pool, 4);
  req->query_params = params != nullptr ? params : apr_table_make(pool, 1);
  req->body_len = -1;
  resp->content_length = -1;
  resp->body = apr_array_make(pool, 8, sizeof(BlobBuffer));
  resp->headers = apr_table_make(pool, 8);
  // The token is set before signing so that it is among the signed "x-oss-" headers.
  if (options->config->sts_token != nullptr)
    apr_table_set(req->headers, "x-oss-security-token", options->config->sts_token);
  bucket_init_object_request(options, bucket, key, HTTP_GET, req);

  int r = bucket_sign_request(req, options->config);
  if (r != 0) {
    blob_status_set(s, r, kClientError, nullptr);
  } else {
    const char* reason = nullptr;
    r = blob_http_transport_perform(options->ctl, req, resp, &reason);
    // Transport failures keep the transport's reason. A 2xx response only records its status.
    // Other statuses take the error code and message parsed from the response body.
    if (r != 0) {
      blob_status_set(s, r, kHttpIoError, reason);
    } else if (resp->status >= 200 && resp->status < 300) {
      s->code = resp->status;
    } else {
      blob_status_parse_from_body(pool, resp->body, resp->status, s);
    }
    // The request id is read only after a completed attempt. A signing failure leaves the empty id
    // from the status record.
    const char* id = apr_table_get(resp->headers, "x-oss-request-id");
    if (id == nullptr) id = apr_table_get(resp->headers, "x-img-request-id");
    s->req_id = id != nullptr ? id : "";
  }
  const bool ok = blob_status_is_ok(s);
  // The caller sees the response buffers only on 2xx. Otherwise it gets a fresh empty array, so
  // the error body is never handed out as object data.
  if (body != nullptr) *body = ok ? resp->body : apr_array_make(pool, 1, sizeof(BlobBuffer));
  if (resp_headers != nullptr) *resp_headers = resp->headers;
  return s;
}

}  // namespace wf::oss
