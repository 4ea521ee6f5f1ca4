// Status records and the service's error document.
#include "oss/blob_status.h"

#include <apr_strings.h>
#include <mxml.h>

#include <cstring>

#include "oss/blob_http_io.h"

namespace wf::oss {

BlobStatus* blob_status_create(apr_pool_t* pool) {
  auto* s = static_cast<BlobStatus*>(apr_pcalloc(pool, sizeof(BlobStatus)));
  // The other fields are zeroed by apr_pcalloc; only req_id starts as an empty string rather than
  // null.
  s->req_id = "";
  return s;
}

void blob_status_set(BlobStatus* s, int code, const char* error_code, const char* error_msg) {
  s->code = code;
  // The pointers are kept, not copied, so the strings must outlive the status.
  s->error_code = error_code;
  s->error_msg = error_msg;
}

char* blob_buffers_join(apr_pool_t* pool, apr_array_header_t* body, int64_t* len) {
  int64_t total = 0;
  const int count = body != nullptr ? body->nelts : 0;
  // Lengths are summed first so one allocation of total + 1 bytes takes every buffer and the
  // terminator; a null or empty list gives an empty string with length 0.
  for (int i = 0; i < count; ++i) total += APR_ARRAY_IDX(body, i, BlobBuffer).len;
  char* out = static_cast<char*>(apr_palloc(pool, static_cast<apr_size_t>(total) + 1));
  if (out == nullptr) return nullptr;
  int64_t at = 0;
  for (int i = 0; i < count; ++i) {
    const BlobBuffer& b = APR_ARRAY_IDX(body, i, BlobBuffer);
    memcpy(out + at, b.data, b.len);
    at += static_cast<int64_t>(b.len);
  }
  out[total] = '\0';
  if (len != nullptr) *len = total;
  return out;
}

int blob_status_parse_from_body(apr_pool_t* pool, apr_array_header_t* body, int code,
                                BlobStatus* s) {
  s->code = code;
  // Set before any check, so every -1 return leaves the HTTP code with "UnknownError".
  s->error_code = kUnknownError;
  if (body == nullptr || body->nelts == 0) return -1;
  int64_t len = 0;
  const char* text = blob_buffers_join(pool, body, &len);
  if (text == nullptr || len == 0) return -1;
  // MXML_OPAQUE_CALLBACK keeps each element's text as one opaque string, which mxmlGetOpaque reads
  // below.
  mxml_node_t* tree = mxmlLoadString(nullptr, text, MXML_OPAQUE_CALLBACK);
  if (tree == nullptr) return -1;
  mxml_node_t* error = mxmlFindElement(tree, tree, "Error", nullptr, nullptr, MXML_DESCEND);
  if (error == nullptr) {
    BLOB_LOG("Xml format invalid, root node name is not Error.\n");
    BLOB_LOG("Xml Content:%s\n", text);
    mxmlDelete(tree);
    return -1;
  }
  // MXML_DESCEND_FIRST looks only at direct children of Error; a missing Code or Message leaves
  // the field as it was.
  mxml_node_t* node = mxmlFindElement(error, tree, "Code", nullptr, nullptr, MXML_DESCEND_FIRST);
  if (node != nullptr && mxmlGetOpaque(node) != nullptr)
    s->error_code = apr_pstrdup(pool, mxmlGetOpaque(node));
  node = mxmlFindElement(error, tree, "Message", nullptr, nullptr, MXML_DESCEND_FIRST);
  if (node != nullptr && mxmlGetOpaque(node) != nullptr)
    s->error_msg = apr_pstrdup(pool, mxmlGetOpaque(node));
  mxmlDelete(tree);
  return 0;
}

}  // namespace wf::oss
