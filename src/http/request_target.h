// The request line and the Host field as HTTP/1.1 lets a server read them,
// for the request parser (http/request_parser.h): which forms of request target are
// served, what a Host value may hold, what an over-long request line was too
// long in, and which later HTTP/1.x versions are read as HTTP/1.1.
//
// Pure functions of their arguments; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorlin {

enum class TTargetForm {
  kOrigin,    // "/path?query"
  kAbsolute,  // "http://authority/path?query", as proxies and some clients send
  kAsterisk,  // "*", for OPTIONS about the server as a whole
  kInvalid,
};

struct TTargetCheck {
  TTargetForm form = TTargetForm::kInvalid;
  // Absolute form only: the authority (a valid Host value), and what follows
  // it (the path and query; empty or starting with "?" when the path is empty).
  std::string_view authority;
  std::string_view rest;
};

// Reads a request target as the wire parser delivered it (no blanks or
// control bytes). Invalid: a fragment ("#"), a byte above 0x7F (such bytes
// travel percent-encoded), an absolute form of a scheme other than http(s) or
// with user information or without a valid host, and any other form.
TTargetCheck CheckRequestTarget(std::string_view target);

// True when `value` is one uri-host with an optional port: a name or IPv4
// address (unreserved characters, sub-delimiters other than ",", escapes) or
// a bracketed IP literal, then ":" and a port of at most 65535. Not empty, no
// user information, no path, not a list.
bool IsValidHostValue(std::string_view value);

// The status for a request line that has not ended within the head limit,
// from its first bytes `line`: 501 when its method is longer than
// `longest_method` (longer than any method served), else 414 (its target is
// longer than the server reads).
unsigned OverlongRequestLineStatus(std::string_view line, size_t longest_method);

// Rewrites the version of the request line at the start of `head` from
// "HTTP/1.n" (n from 2 to 9) to "HTTP/1.1", so that a later minor version is
// served as the highest one this server speaks; false (nothing changed) when
// the line holds no such version.
bool ReadLaterMinorVersionAs11(char* head, size_t size);

}  // namespace quorlin
