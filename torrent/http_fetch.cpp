/*
 * Fetches one URL over HTTP or HTTPS and blocks until the exchange ends. fetch_url parses the URL
 * with parse_url, then runs the fetch coroutine on a private io_context; fetch resolves, connects
 * (with a TLS handshake for https) and hands the stream to send_and_read. Every awaited step
 * writes into one shared error_code instead of throwing, and each step checks it before going on.
 * Failures become page codes only once, at the end, in fetch_url.
 */
#include "torrent/http_fetch.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <libtorrent/error_code.hpp>

#include "os/win_error.h"
#include "torrent/net_error.h"

namespace torrent {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// After a successful parse, port is always set: either digits in 1..65535 or the scheme's default.
struct Url {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string target;
};

std::optional<Url> parse_url(const std::string& url) {
  Url u;
  const auto colon = url.find("://");
  if (colon == std::string::npos) return std::nullopt;
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme == "https") u.tls = true;
  else if (scheme != "http") return std::nullopt;

  const std::size_t start = colon + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  // An empty authority or one with user info ('@') is rejected.
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;

  std::string port;
  // Bracketed IPv6: "[::1]:8080" gives host "::1" and port "8080"; any character after ']' other
  // than ':' fails.
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    u.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      port = authority.substr(close + 2);
    }
  } else {
    // The last colon splits host and port: "example.org:8080" gives "example.org" and "8080". With
    // no colon, substr(0, npos) keeps the whole authority as the host.
    const auto c = authority.rfind(':');
    u.host = authority.substr(0, c);
    if (c != std::string::npos) port = authority.substr(c + 1);
  }
  if (u.host.empty()) return std::nullopt;
  if (!port.empty()) {
    // The length check comes before stoi, so stoi never sees an out-of-range number; "99999"
    // passes it and then fails the range test.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(),
                                        [](unsigned char c) { return std::isdigit(c); }))
      return std::nullopt;
    const int n = std::stoi(port);
    if (n < 1 || n > 65535) return std::nullopt;
  }
  u.port = port.empty() ? (u.tls ? "443" : "80") : port;

  u.target = end < url.size() ? url.substr(end) : "/";
  if (const auto hash = u.target.find('#'); hash != std::string::npos) u.target.resize(hash);
  if (u.target.empty() || u.target.front() != '/') u.target.insert(0, "/");
  return u;
}

// Socket failures carry errno; pages see Windows codes.
boost::system::error_code page_code(const boost::system::error_code& ec) {
  if (ec == beast::error::timeout) return os::win_error_code(os::win::timeout);
  if (ec == http::error::body_limit) return os::win_error_code(os::win::file_too_large);
  return page_socket_error(ec);
}

using asio::awaitable;
using asio::use_awaitable;

// Errors come back as values: every step is awaited through redirect_error.
template <class Stream>
awaitable<void> send_and_read(Stream& stream, const Url& u, const FetchLimits& limits,
                         std::vector<char>& body, boost::system::error_code& ec) {
  auto token = asio::redirect_error(use_awaitable, ec);
  http::request<http::empty_body> req{http::verb::get, u.target, 11};
  // The Host header leaves out a default port and puts brackets back around an IPv6 host.
  const bool default_port = u.port == (u.tls ? "443" : "80");
  const bool v6 = u.host.find(':') != std::string::npos;
  req.set(http::field::host, (v6 ? "[" + u.host + "]" : u.host) + (default_port ? "" : ":" + u.port));
  req.set(http::field::connection, "close");
  co_await http::async_write(stream, req, token);
  if (ec) co_return;

  beast::flat_buffer buffer;
  http::response_parser<http::vector_body<char>> parser;
  // Going over the limit fails the read with http::error::body_limit, which page_code maps.
  parser.body_limit(limits.max_body);
  co_await http::async_read_header(stream, buffer, parser, token);
  if (ec) co_return;
  // Only the header is read before this test, so the body of a non-200 answer is never read. A
  // redirect fails here too, with its status as the code.
  if (parser.get().result_int() != 200) {
    ec = boost::system::error_code(static_cast<int>(parser.get().result_int()), lt::http_category());
    co_return;
  }
  co_await http::async_read(stream, buffer, parser, token);
  if (ec) co_return;
  // body is set only after a complete, successful read.
  body = std::move(parser.get().body());
}

awaitable<void> fetch(const Url& u, const FetchLimits& limits, std::vector<char>& body,
                      boost::system::error_code& ec) {
  auto executor = co_await asio::this_coro::executor;
  auto token = asio::redirect_error(use_awaitable, ec);
  const auto timeout = std::chrono::milliseconds(limits.timeout_ms);
  asio::ip::tcp::resolver resolver(executor);
  // Resolving cannot be given a deadline; the socket steps share one.
  auto endpoints = co_await resolver.async_resolve(u.host, u.port, token);
  if (ec) co_return;
  if (!u.tls) {
    beast::tcp_stream stream(executor);
    // This one deadline stays in force for connect, write and both reads, since nothing resets it.
    stream.expires_after(timeout);
    co_await stream.async_connect(endpoints, token);
    if (!ec) co_await send_and_read(stream, u, limits, body, ec);
    co_return;
  }
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  // Certificates are checked against the system's default CA paths; failing to load them ends the
  // fetch.
  ctx.set_default_verify_paths(ec);
  if (ec) co_return;
  ctx.set_verify_mode(asio::ssl::verify_peer);
  ctx.set_verify_callback(asio::ssl::host_name_verification(u.host));
  beast::ssl_stream<beast::tcp_stream> stream(executor, ctx);
  SSL_set_tlsext_host_name(stream.native_handle(), u.host.c_str());
  beast::get_lowest_layer(stream).expires_after(timeout);
  co_await beast::get_lowest_layer(stream).async_connect(endpoints, token);
  if (!ec) co_await stream.async_handshake(asio::ssl::stream_base::client, token);
  if (!ec) co_await send_and_read(stream, u, limits, body, ec);
}

}  // namespace

std::vector<char> fetch_url(const std::string& url, boost::system::error_code& ec,
                            const FetchLimits& limits) {
  // ec is cleared first because the coroutine writes it only on failure.
  ec.clear();
  const std::optional<Url> u = parse_url(url);
  if (!u) {
    ec = lt::errors::unsupported_url_protocol;
    return {};
  }

  asio::io_context io;
  std::vector<char> body;
  // The coroutine keeps references to body and ec; they stay valid because io.run() returns only
  // after it finishes.
  asio::co_spawn(io, fetch(*u, limits, body, ec), asio::detached);
  io.run();
  if (ec) {
    ec = page_code(ec);
    return {};
  }
  return body;
}

}  // namespace torrent
