/*
 * Serves a site's output folder over HTTP on one background thread, adds a small script to pages
 * as they go out, and tells open pages about builds through an event stream. Start binds the port
 * and launches the thread; Serve, Published and Stop then post their changes to it, so the shared
 * state needs no lock. An accepted connection becomes a Session, which reads a request, lets
 * Answer build a Reply, writes it and reads again. A request for the events path turns its Session
 * into a stream that Broadcast writes to. Page names and build numbers link the two halves: a page
 * carries the build it was sent after, and learns on connecting what was rewritten since.
 */
#include "site/server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "platform/platform.h"
#include "site/http_rules.h"

namespace zoknit {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Counts events streams too, as each open page holds one. A connection accepted beyond the limit
// is closed without a reply.
constexpr std::size_t kMaxConnections = 64;
constexpr std::size_t kHeaderLimit = 16 * 1024;
// Runs from the start of a read to the end of the request's header, so it also bounds how long a
// kept connection may wait between requests.
constexpr auto kIdleTimeout = std::chrono::seconds(15);
// Set anew for each piece of a file, so a long download may take longer than this in all.
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr auto kHeartbeat = std::chrono::seconds(15);
constexpr std::uint32_t kChunk = 64 * 1024;
// The message being written still counts, since it leaves the queue after its write.
constexpr std::size_t kMaxQueued = 32;
// Counts the first port as well: 50 tries from 8000 end at 8049.
constexpr unsigned kPortTries = 50;
// A larger page is sent as it is, without the script.
constexpr std::uint64_t kMaxPage = 64u * 1024 * 1024;
// Lies under kOwnPrefix, so Answer has to test for it before it turns that prefix away as not
// found.
constexpr std::string_view kEventsPath = "/.zoknit/events";
constexpr std::string_view kOwnPrefix = "/.zoknit/";
// In order of preference: the first that opens stands for the folder.
constexpr const char* kIndexNames[] = {"index.html", "index.htm", "index.shtml"};

// Reloads the page when a build rewrote it (or all), shows the build's failures over it. The
// page's name, the build it was sent after and the server's run are filled in as it is sent.
constexpr std::string_view kScriptHead = "<script>(function(){var page=";
// Goes on in the middle of the var statement that kScriptHead opens: Script puts the page, since
// and run values between the two, and the leading semicolon ends the statement. The stream is
// closed before the reload, so no further message reaches a page that is on its way out.
constexpr std::string_view kScriptTail = R"JS(;
if(!window.EventSource)return;
var es=new EventSource("/.zoknit/events?since="+since+"&run="+run);
function show(f){var o=document.getElementById("zoknit-overlay");
if(!f.length){if(o)o.parentNode.removeChild(o);return;}
if(!o){o=document.createElement("div");o.id="zoknit-overlay";
o.setAttribute("style","position:fixed;left:0;right:0;bottom:0;max-height:50%;z-index:2147483647;"+
"overflow:auto;margin:0;padding:16px 24px;background:#400;color:#fff;font:14px/1.5 monospace;"+
"white-space:pre-wrap;box-shadow:0 -2px 8px rgba(0,0,0,.5)");
(document.body||document.documentElement).appendChild(o);}
o.textContent="The build failed:\n\n"+f.map(function(x){
return x.file+":"+x.line+":"+x.column+": "+x.message;}).join("\n");}
es.onmessage=function(e){var m=JSON.parse(e.data);show(m.failures);
if(m.reload_all||m.pages.indexOf(page)>=0){es.close();location.reload();}};
})();</script>)JS";

// Copies nothing: the result is good for as long as the message it came from.
std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

// What Answer decides and a Session sends. An open handle in it passes to the Session, which
// closes it after the last piece, or at once when just the header goes out.
struct Reply {
  http::status status = http::status::ok;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;              // sent when no file
  Handle file = kInvalidHandle;  // else these bytes of it
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool head = false;  // the length is said, nothing sent
  bool close = false;
  void Add(std::string name, std::string value) {
    fields.emplace_back(std::move(name), std::move(value));
  }
};

// The length comes separately from the body, because a reply to HEAD, or one read from a file,
// states a length for bytes that are not in the body.
std::string HeaderBlock(const Reply& reply, std::uint64_t length) {
  std::string out = "HTTP/1.1 " + std::to_string(static_cast<unsigned>(reply.status)) + " ";
  out.append(View(http::obsolete_reason(reply.status)));
  out += "\r\nServer: zoknit\r\nX-Content-Type-Options: nosniff\r\n";
  for (const auto& field : reply.fields) out += field.first + ": " + field.second + "\r\n";
  // A 304 has no body, and its cleared one would give a length of 0, which is not the length of
  // the page the browser holds.
  if (reply.status != http::status::not_modified) {
    out += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  if (reply.close) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

// The 404 page shows the name as it was requested, so markup in it must come out as text: a<b
// becomes a&lt;b.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// Holds the server's state. After Start it is read and changed on the server's thread; calls from
// other threads reach it through net::post and so fall between two handlers.
class SiteServer::Impl {
 public:
  class Session;

  explicit Impl(SiteServer* owner) : owner_(owner) {}

  bool Start(const ServeOptions& options, std::string* url, std::string* error);
  // The answer about the folder is immediate, while the switch to it happens later on the server's
  // thread.
  bool Serve(const std::string& folder, std::string* error);
  void Stop();
  void Publish(std::vector<std::string> rewritten, bool reload_all,
               std::vector<ServedFinding> failures);

  // Everything below runs on the server's thread.
  void Accept();
  void Beat();
  Reply Answer(const http::request<http::empty_body>& request, bool* events);
  std::string Script(const std::string& page) const;
  std::string StateMessage(std::uint64_t since, std::string_view run) const;
  void Broadcast(const std::string& message);
  bool ServeFile(const std::string& relative, const SharedFile& info, Handle file,
                 const http::request<http::empty_body>& request, Reply* reply);
  Reply NotFound(const std::string& page, bool head) const;
  bool Inside(const SharedFile& info, std::string* relative) const;

  net::io_context io_;  // first: gone last, after every handler that holds a session
  // Asked for its hidden filter when a file is about to be served.
  SiteServer* owner_;
  tcp::acceptor acceptor_{io_};
  net::steady_timer heartbeat_{io_};
  std::thread thread_;
  std::string folder_;       // as given, with its separator; empty: nothing is served
  std::string real_folder_;  // links resolved, with its separator
  // The address in its normal text form; with port_ it decides which Host headers Answer accepts.
  std::string bound_;
  unsigned port_ = 0;
  bool windows_ = false;
  bool stopping_ = false;
  std::string run_;  // tells this server's pages from an earlier one's
  // Goes up by one with each Publish. Pages are sent with the current value as their since.
  std::uint64_t build_ = 0;
  // The last build that asked for all pages to reload; 0 until there is one.
  std::uint64_t reload_all_build_ = 0;
  std::map<std::string, std::uint64_t> rewritten_;  // page => the last build that wrote it
  // A finished JSON array, kept so that a page that connects between builds gets the latest
  // failures.
  std::string failures_ = "[]";
  // Plain pointers that keep nothing alive: a Session enters itself when built and leaves in its
  // destructor.
  std::set<Session*> sessions_;
  // These references do keep a Session alive, so one that ends must be erased here as well.
  std::set<std::shared_ptr<Session>> streams_;
};

// One connection. The handler of each pending operation holds a shared pointer to it, so it lives
// while something is pending, or while it stands in streams_, and then closes its file and socket
// by going away.
class SiteServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl* server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {
    server_->sessions_.insert(this);
  }
  ~Session() {
    CloseFile();
    server_->sessions_.erase(this);
  }

  // A parser is good for one message, so each request gets a new one. The buffer is kept, since it
  // may already hold the start of the next request.
  void Read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    stream_.expires_after(kIdleTimeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  // Ends the pending operations with an error. Their handlers then run and let go of the Session,
  // so nothing is deleted here.
  void Abort() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  // Queued for the events stream, written one after the other. A browser that reads none of
  // them is let go rather than kept in memory; it connects again and learns the state.
  void Push(const std::string& message) { Queue("data: " + message + "\n\n"); }
  // A line that starts with a colon is a comment in an event stream: the browser skips it and no
  // message event fires.
  void Beat() { Queue(": beat\n\n"); }

 private:
  // Sorts the outcome of a read. Requests over a limit or with a body get their own status, a
  // browser that left or stayed silent gets no reply, and other errors count as a malformed
  // request.
  void OnRead(beast::error_code ec) {
    if (server_->stopping_) return;
    if (ec == http::error::header_limit) return Fail(http::status::request_header_fields_too_large);
    if (ec == http::error::unexpected_body || ec == http::error::body_limit) {
      return Fail(http::status::payload_too_large);
    }
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == net::error::operation_aborted || ec == net::error::connection_reset ||
        ec == net::error::eof) {
      return Abort();
    }
    if (ec) return Fail(http::status::bad_request);
    bool events = false;
    Reply reply = server_->Answer(parser_->get(), &events);
    if (!parser_->get().keep_alive()) reply.close = true;
    // For the events path Answer sets the flag alone, and its reply is dropped: the stream writes
    // a header of its own.
    if (events) return StartEvents();
    Send(std::move(reply));
  }

  // After a request that could not be read, the start of the next one is unknown, so the
  // connection closes once the message is out.
  void Fail(http::status status) {
    Reply reply;
    reply.status = status;
    reply.close = true;
    reply.Add("Content-Type", "text/plain; charset=utf-8");
    reply.body = std::string(View(http::obsolete_reason(status))) + "\n";
    Send(std::move(reply));
  }

  // The previous reply's file was closed before this request was read, so the assignment loses no
  // open handle. The header goes out first, together with a body held in memory; a file follows
  // piece by piece from OnWrite.
  void Send(Reply reply) {
    reply_ = std::move(reply);
    const bool from_file = reply_.file != kInvalidHandle;
    const std::uint64_t length = from_file ? reply_.length : reply_.body.size();
    out_ = HeaderBlock(reply_, length);
    // The header already states the file's length, and no byte of it follows. Since left_ stays 0,
    // OnWrite goes straight on to the next request.
    if (reply_.head || reply_.status == http::status::not_modified) {
      CloseFile();
    } else if (from_file) {
      left_ = reply_.length;
      position_ = reply_.offset;
    } else {
      out_ += reply_.body;
    }
    Write();
  }

  // The bytes stay in out_, a member, because the write goes on after this call returns.
  void Write() {
    stream_.expires_after(kWriteTimeout);
    net::async_write(
        stream_, net::buffer(out_),
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnWrite(ec); });
  }

  // Called after the header and after each piece, until left_ is 0. A file of 150000 bytes goes
  // out in pieces of 65536, 65536 and 18928 when the reads come back full.
  void OnWrite(beast::error_code ec) {
    if (ec || server_->stopping_) return Abort();
    if (left_ > 0 && reply_.file != kInvalidHandle) {
      // The next piece of the file; a file cut short meanwhile ends the connection, since
      // the length was said.
      out_.resize(static_cast<std::size_t>(left_ < kChunk ? left_ : kChunk));
      std::uint32_t count = 0;
      if (!Sys().ReadShared(reply_.file, position_, &out_[0],
                            static_cast<std::uint32_t>(out_.size()), &count) ||
          count == 0) {
        return Abort();
      }
      // A read may bring less than was asked for; the next one starts where this one ended.
      out_.resize(count);
      left_ -= count;
      position_ += count;
      return Write();
    }
    CloseFile();
    if (reply_.close) return Abort();
    Read();
  }

  // Turns this connection into an events stream for good: no further request is read from it. The
  // entry in streams_ makes it a target of Broadcast and Beat.
  void StartEvents() {
    server_->streams_.insert(shared_from_this());
    // A stream may be silent for longer than any request should take, so the deadline of the last
    // read is lifted.
    stream_.expires_never();
    // No length is stated, since the stream has no known end. This text and the state below are
    // put in the queue directly, and one WriteQueue call then sends both in order.
    queue_.push_back(
        "HTTP/1.1 200 OK\r\nServer: zoknit\r\nContent-Type: text/event-stream\r\n"
        "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n");
    const http::request<http::empty_body>& request = parser_->get();
    std::string_view target = View(request.target());
    std::uint64_t since = 0;
    std::string_view run;
    const std::size_t query = target.find('?');
    // Here at stands on the ? or & before a pair. In /.zoknit/events?since=12&run=7 it is first
    // 15, which gives since=12, then 24, which gives run=7, and then npos ends the loop.
    for (std::size_t at = query; at != std::string_view::npos && at < target.size();) {
      std::size_t next = target.find('&', at + 1);
      std::string_view pair = target.substr(
          at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
      if (pair.substr(0, 6) == "since=") {
        for (char c : pair.substr(6)) {
          // Characters other than digits are skipped, and digits are dropped once another could
          // overflow. Without a since the value is 0, which stands before the first build.
          if (c >= '0' && c <= '9' && since < UINT64_MAX / 10) since = since * 10 + (c - '0');
        }
      } else if (pair.substr(0, 4) == "run=") {
        // A view into the request's target, which parser_ keeps until StateMessage has compared
        // it.
        run = pair.substr(4);
      }
      at = next;
    }
    queue_.push_back("data: " + server_->StateMessage(since, run) + "\n\n");
    WriteQueue();
    // A read that ends only when the browser goes away.
    stream_.socket().async_read_some(net::buffer(sink_),
                                     [self = shared_from_this()](beast::error_code, std::size_t) {
                                       // The read's end, for whatever reason, ends the stream:
                                       // without this erase streams_ would keep the Session alive.
                                       self->server_->streams_.erase(self);
                                       self->Abort();
                                     });
  }

  void Queue(std::string text) {
    if (queue_.size() >= kMaxQueued) {
      server_->streams_.erase(shared_from_this());
      return Abort();
    }
    queue_.push_back(std::move(text));
    // A size of 1 means that nothing was being written. Otherwise the handler of the running write
    // goes on to this text, so two writes never overlap on the socket.
    if (queue_.size() == 1) WriteQueue();
  }

  // Sends the front of the queue; its handler removes it and starts the next, until the queue is
  // empty.
  void WriteQueue() {
    net::async_write(stream_.socket(), net::buffer(queue_.front()),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) {
                         self->server_->streams_.erase(self);
                         return self->Abort();
                       }
                       self->queue_.erase(self->queue_.begin());
                       if (!self->queue_.empty()) self->WriteQueue();
                     });
  }

  // Resetting the handle makes a second call harmless, as when the destructor runs after OnWrite
  // has closed the file.
  void CloseFile() {
    if (reply_.file != kInvalidHandle) Sys().CloseShared(reply_.file);
    reply_.file = kInvalidHandle;
  }

  Impl* server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  Reply reply_;
  std::string out_;
  // Bytes of the file still to be sent; position_ is where the next of them lies in the file.
  std::uint64_t left_ = 0;
  std::uint64_t position_ = 0;
  std::vector<std::string> queue_;
  // Where the read of an events stream puts what it receives; the content is not looked at.
  char sink_[512];
};

namespace {

// The folder's name with its links resolved, ending in its separator; false with a message in
// *error when it is no folder.
bool RealFolder(const std::string& folder, std::string* real, std::string* error) {
  SharedFile info;
  Sys().OpenShared(folder, &info);
  // An empty real path is refused too, as the code below looks at its last character.
  if (info.kind != FileKind::kDirectory || info.real_path.empty()) {
    *error = "the output folder " + folder + " can't be served: " +
             (info.kind == FileKind::kNone ? "it is missing" : "it is no folder");
    return false;
  }
  *real = info.real_path;
  const char separator = Sys().Rules().separator;
  // With the separator at its end, the prefix test in Inside can't take /out2/a.html for a file in
  // /out. A root such as / has it already.
  if (real->back() != separator) real->push_back(separator);
  return true;
}

}  // namespace

// The folder and the address are checked before a port is taken. The thread starts last, so all
// that comes before it may set the state directly.
bool SiteServer::Impl::Start(const ServeOptions& options, std::string* url, std::string* error) {
  windows_ = Sys().Rules().windows;
  folder_ = options.folder;
  if (!RealFolder(folder_, &real_folder_, error)) return false;

  beast::error_code ec;
  // make_address reads numeric addresses and does not look up names, so this one name is
  // translated by hand.
  const std::string host = options.host == "localhost" ? "127.0.0.1" : options.host;
  const net::ip::address address = net::ip::make_address(host, ec);
  if (ec) {
    *error = "--host " + options.host + " is no IP address";
    return false;
  }
  bound_ = address.to_string();
  // A port that was asked for is tried alone, as moving to another would surprise the user. Port 0
  // lets the system choose a free one, so one try is enough there too.
  const unsigned tries = options.port_given || options.port == 0 ? 1 : kPortTries;
  for (unsigned i = 0; i < tries; ++i) {
    const unsigned port = options.port + i;
    if (port > 65535) break;
    ec = {};
    beast::error_code ignored;
    // A failed bind or listen leaves the acceptor open, and it must be closed before it can be
    // opened for the next port.
    acceptor_.close(ignored);
    acceptor_.open(address.is_v6() ? tcp::v6() : tcp::v4(), ec);
    // On Windows the option would let two servers share a port, so it is left off there.
    if (!ec && !windows_) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(tcp::endpoint(address, static_cast<unsigned short>(port)), ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (!ec) break;
  }
  if (ec) {
    *error = "can't listen on " + bound_ + " port " + std::to_string(options.port) +
             (tries > 1 ? " nor the " + std::to_string(tries - 1) + " ports after it" : "") + ": " +
             ec.message();
    return false;
  }
  // Read back from the socket because the port bound may differ from the one in the options: a
  // later try, or the system's choice for 0.
  port_ = acceptor_.local_endpoint().port();
  // Made of digits alone, so the script can put it in the stream's address without escaping.
  run_ = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007);
  std::string shown = address.is_unspecified() ? (address.is_v6() ? "[::1]" : "127.0.0.1")
                      : address.is_v6()        ? "[" + bound_ + "]"
                                               : bound_;
  *url = "http://" + shown + ":" + std::to_string(port_) + "/";
  // These two queue the first operations before the thread starts: run() returns at once when it
  // finds no work.
  Accept();
  Beat();
  thread_ = std::thread([this] { io_.run(); });
  return true;
}

bool SiteServer::Impl::Serve(const std::string& folder, std::string* error) {
  std::string real;
  // When the folder can't be used, both names become empty, and Answer replies 404 to requests for
  // files until a later Serve succeeds. Events streams stay open meanwhile.
  const bool found = RealFolder(folder, &real, error);
  // The change runs on the server's thread, between two requests.
  net::post(io_, [this, folder = found ? folder : std::string(), real = std::move(real)] {
    folder_ = folder;
    real_folder_ = real;
  });
  return found;
}

void SiteServer::Impl::Stop() {
  // Makes the call harmless before a successful Start and after an earlier Stop, so the destructor
  // can always make it.
  if (!thread_.joinable()) return;
  net::post(io_, [this] {
    stopping_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    heartbeat_.cancel();
    // Done before the loop, since a Session that goes away takes itself out of sessions_, which
    // must not change while it is walked.
    streams_.clear();
    for (Session* session : sessions_) session->Abort();
  });
  // Once the acceptor, the timer and the connections are closed, their handlers finish without
  // starting new work, run() returns and the thread ends.
  thread_.join();
}

void SiteServer::Impl::Publish(std::vector<std::string> rewritten, bool reload_all,
                               std::vector<ServedFinding> failures) {
  net::post(io_,
            [this, rewritten = std::move(rewritten), reload_all, failures = std::move(failures)] {
              // Raised first, so that the pages below are marked with this build. A page sent
              // after build 4 then learns of a rewrite in build 5, and one sent after build 5 does
              // not.
              ++build_;
              if (reload_all) reload_all_build_ = build_;
              for (const std::string& page : rewritten) rewritten_[page] = build_;
              std::string list = "[";
              for (const ServedFinding& f : failures) {
                // A size above 1 means that something already follows the opening bracket, so a
                // comma is due.
                if (list.size() > 1) list += ",";
                list += "{\"file\":" + ScriptJsonString(f.file) + ",\"line\":" + std::to_string(f.line) +
                        ",\"column\":" + std::to_string(f.column) +
                        ",\"message\":" + ScriptJsonString(f.message) + "}";
              }
              // Also kept for StateMessage, and replaced as a whole: a build without failures
              // leaves [] and so clears the overlay.
              failures_ = list + "]";
              std::string pages = "[";
              for (const std::string& page : rewritten) {
                if (pages.size() > 1) pages += ",";
                pages += ScriptJsonString(page);
              }
              Broadcast("{\"build\":" + std::to_string(build_) +
                        ",\"reload_all\":" + (reload_all ? "true" : "false") +
                        ",\"pages\":" + pages + "],\"failures\":" + failures_ + "}");
            });
}

void SiteServer::Impl::Broadcast(const std::string& message) {
  for (const std::shared_ptr<Session>& stream : streams_) stream->Push(message);
}

// What a page that connects learns: the current failures, and what was rewritten since the
// build it was sent after (everything, when it came from another run of the server).
std::string SiteServer::Impl::StateMessage(std::uint64_t since, std::string_view run) const {
  // Build numbers start over with each run of the server, so a since from another run can't be
  // compared. When all is true the list stays empty, as reload_all makes the script reload without
  // it.
  const bool all = run != run_ || reload_all_build_ > since;
  std::string pages = "[";
  if (!all) {
    for (const auto& entry : rewritten_) {
      // With since 4, a page last written in build 4 is left out and one written in build 5 is
      // listed.
      if (entry.second <= since) continue;
      if (pages.size() > 1) pages += ",";
      pages += ScriptJsonString(entry.first);
    }
  }
  return "{\"build\":" + std::to_string(build_) + ",\"reload_all\":" + (all ? "true" : "false") +
         ",\"pages\":" + pages + "],\"failures\":" + failures_ + "}";
}

void SiteServer::Impl::Accept() {
  // Takes one connection, then calls Accept again for the next. After Stop the handler returns
  // first, which ends the chain.
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (stopping_) return;
    if (!ec) {
      if (sessions_.size() >= kMaxConnections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        // The Session must be owned by a shared pointer before Read, which calls shared_from_this.
        // The read's handler then keeps it alive when this temporary pointer goes.
        std::make_shared<Session>(this, std::move(socket))->Read();
      }
    }
    Accept();
  });
}

// A comment down every events stream now and then, so that a browser gone without a word is
// found by the failed write.
void SiteServer::Impl::Beat() {
  heartbeat_.expires_after(kHeartbeat);
  heartbeat_.async_wait([this](beast::error_code ec) {
    // Stop cancels the timer, which brings the handler here with an error, and it is not set
    // again.
    if (ec || stopping_) return;
    for (const std::shared_ptr<Session>& stream : streams_) stream->Beat();
    Beat();
  });
}

// The since value is the build at the time of sending. A build published between the sending and
// the script's connection has a higher number, so StateMessage reports it and no rewrite is
// missed.
std::string SiteServer::Impl::Script(const std::string& page) const {
  std::string script(kScriptHead);
  script += ScriptJsonString(page) + ",since=" + std::to_string(build_) + ",run=" + ScriptJsonString(run_);
  script += kScriptTail;
  return script;
}

// The real path must lie inside the folder's: a link that leads out is not followed. The name
// relative to the folder, with "/", goes to *relative.
bool SiteServer::Impl::Inside(const SharedFile& info, std::string* relative) const {
  const std::string& real = info.real_path;
  if (real.size() < real_folder_.size()) {
    // The one shorter path that can pass is the folder itself, named without the closing
    // separator: /out against /out/. Its relative name is empty.
    if (real.size() + 1 != real_folder_.size()) return false;
    relative->clear();
    return windows_ ? EqualsIgnoringAsciiCase(real,
                                              std::string_view(real_folder_).substr(0, real.size()))
                    : real_folder_.compare(0, real.size(), real) == 0;
  }
  const std::string_view head = std::string_view(real).substr(0, real_folder_.size());
  // Windows names are compared without regard to ASCII case, so a different spelling of the same
  // folder still matches.
  if (windows_ ? !EqualsIgnoringAsciiCase(head, real_folder_) : head != real_folder_) return false;
  *relative = ForwardSlashes(std::string_view(real).substr(real_folder_.size()), Sys().Rules());
  return true;
}

// The error page carries the script too, so a browser waiting on a missing page reloads it when a
// build writes one of that name.
Reply SiteServer::Impl::NotFound(const std::string& page, bool head) const {
  Reply reply;
  reply.head = head;
  reply.status = http::status::not_found;
  reply.Add("Content-Type", "text/html; charset=utf-8");
  reply.Add("Cache-Control", "no-store");
  reply.body = InjectScript(
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>404 Not Found</title></head>\n"
      "<body><h1>404 Not Found</h1>\n<p>There is no file <code>/" +
          HtmlEscape(page) + "</code> in the site's output.</p>\n</body></html>\n",
      Script(page));
  return reply;
}

// Checks the method, then the host, then the server's own paths, before it touches the disk. It
// returns a finished reply, or sets *events and leaves the rest to the Session.
Reply SiteServer::Impl::Answer(const http::request<http::empty_body>& request, bool* events) {
  Reply reply;
  const bool head = request.method() == http::verb::head;
  if (!head && request.method() != http::verb::get) {
    reply.status = http::status::method_not_allowed;
    reply.Add("Allow", "GET, HEAD");
    reply.Add("Content-Type", "text/plain; charset=utf-8");
    reply.body = "Only GET and HEAD are served here.\n";
    return reply;
  }
  const auto host = request.find(http::field::host);
  // A request without a Host header, or with one that is not this server's address and port, is
  // refused before its path is looked at.
  if (host == request.end() || !HostAllowed(View(host->value()), bound_, port_)) {
    reply.status = http::status::forbidden;
    reply.Add("Content-Type", "text/plain; charset=utf-8");
    reply.body = "This server answers requests for its own address only.\n";
    reply.close = true;
    return reply;
  }
  const std::string_view target = View(request.target());
  const std::string_view path_only = target.substr(0, target.find_first_of("?#"));
  // Comes before the check for an empty folder_, so that open pages keep hearing about builds
  // while nothing is served.
  if (path_only == kEventsPath && !head) {
    *events = true;
    return reply;
  }
  reply.head = head;
  RequestPath path;
  if (folder_.empty() || !ParseRequestPath(target, Sys().Rules(), &path) ||
      path_only.substr(0, kOwnPrefix.size()) == kOwnPrefix) {
    // The name is shown without its leading slash; the test for empty is there because substr(1)
    // throws on an empty view.
    return NotFound(std::string(path_only.substr(path_only.empty() ? 0 : 1)), head);
  }
  std::string relative;
  // Two names are built from the same parts: relative, with forward slashes, for pages and the
  // filter, and name, with the host's separator, for opening the file.
  for (const std::string& part : path.parts) {
    if (!relative.empty()) relative += "/";
    relative += part;
  }
  std::string name = folder_;
  for (std::size_t i = 0; i < path.parts.size(); ++i) {
    if (i > 0) name.push_back(Sys().Rules().separator);
    name += path.parts[i];
  }
  SharedFile info;
  Handle file = path.parts.empty() ? kInvalidHandle : Sys().OpenShared(name, &info);
  // The site's root is not opened: what an open would have told is filled in from the folder
  // resolved earlier.
  if (path.parts.empty()) {
    info.kind = FileKind::kDirectory;
    info.real_path = real_folder_;
  }
  std::string real_relative;
  if (info.kind == FileKind::kDirectory) {
    if (!Inside(info, &real_relative)) {
      return NotFound(relative, head);
    }
    // A folder asked for without its final slash is redirected, since the browser would otherwise
    // resolve the relative links of its index against the parent folder. The query is carried
    // over.
    if (!path.folder) {
      reply.status = http::status::moved_permanently;
      const std::size_t query = target.find('?');
      reply.Add("Location",
                FolderUrl(path.parts) +
                    (query == std::string_view::npos ? "" : std::string(target.substr(query))));
      reply.Add("Content-Type", "text/plain; charset=utf-8");
      reply.body = "A folder: see its name with a final slash.\n";
      return reply;
    }
    const std::string base = relative.empty() ? "" : relative + "/";
    for (const char* index : kIndexNames) {
      std::string index_name = name;
      // For the root, name is still folder_, which ends in its separator already.
      if (!path.parts.empty()) index_name.push_back(Sys().Rules().separator);
      index_name += index;
      file = Sys().OpenShared(index_name, &info);
      if (file == kInvalidHandle) continue;
      if (ServeFile(base + index, info, file, request, &reply)) return reply;
      // ServeFile leaves a refused file open, so it is closed here. The search stops too: the
      // first index that opens decides, and a refusal gives 404.
      Sys().CloseShared(file);
      break;
    }
  } else if (file != kInvalidHandle) {
    if (ServeFile(relative, info, file, request, &reply)) return reply;
    Sys().CloseShared(file);
  }
  return NotFound(relative, head);
}

// Fills the reply for an open regular file; false (the file still open) when it must not be
// served: outside the folder or hidden.
bool SiteServer::Impl::ServeFile(const std::string& relative, const SharedFile& info, Handle file,
                                 const http::request<http::empty_body>& request, Reply* reply) {
  std::string real_relative;
  if (!Inside(info, &real_relative)) return false;
  // The real name is the host's (Windows: the ANSI code page); the page and the filter see it
  // as UTF-8, as the request's own name is.
  // (NameToUtf8 only converts: it touches no state of the platform either.)
  std::string real_text = real_relative;
  if (windows_ && !Sys().NameToUtf8(real_relative, &real_text)) return false;
  // Asked about both the requested and the real name, so a file hidden under its real name is not
  // served through a link with another name.
  if (owner_->hidden && (owner_->hidden(relative) || owner_->hidden(real_text))) return false;
  // The browser may keep a copy but must ask before using it again, which is what the ETag below
  // is for.
  reply->Add("Cache-Control", "no-cache");
  const auto none_match = request.find(http::field::if_none_match);
  if (IsPageName(real_text) && info.size <= kMaxPage) {
    std::string page;
    page.resize(static_cast<std::size_t>(info.size));
    std::uint64_t got = 0;
    // A read may bring less than was asked for, so this goes on until the page is full. If the
    // file has shrunk since it was opened, the page ends at what was read.
    while (got < page.size()) {
      std::uint32_t count = 0;
      const std::uint64_t want = page.size() - got;
      if (!Sys().ReadShared(file, got, &page[got],
                            want < kChunk ? static_cast<std::uint32_t>(want) : kChunk, &count) ||
          count == 0) {
        break;
      }
      got += count;
    }
    page.resize(static_cast<std::size_t>(got));
    // The page is in memory from here on, so reply->file stays unset and the reply is sent from
    // its body.
    Sys().CloseShared(file);
    reply->body = InjectScript(page, Script(real_text));
    // Taken over the body with its script, which holds the build number and the run. The tag
    // therefore changes with each published build, and a browser never goes on with a copy that
    // carries an old since.
    const std::string tag = ContentTag(reply->body);
    reply->Add("Content-Type", std::string(ContentTypeOf(real_text)));
    reply->Add("ETag", tag);
    reply->Add("Accept-Ranges", "none");
    if (none_match != request.end() && TagListMatches(View(none_match->value()), tag)) {
      reply->status = http::status::not_modified;
      reply->body.clear();
    }
    return true;
  }
  // Rounds down for times before 1970 too, where plain division rounds toward zero: -1 ns gives 0
  // / 1000000000 - 1 = -1.
  const std::int64_t seconds = info.modified_ns >= 0 ? info.modified_ns / 1000000000
                                                     : (info.modified_ns + 1) / 1000000000 - 1;
  char tag_text[48];
  // Uses the time in full nanoseconds, so two writes within one second still get different tags. A
  // size of 4096 and a time of 255 ns give "1000-ff".
  std::snprintf(tag_text, sizeof tag_text, "\"%llx-%llx\"",
                static_cast<unsigned long long>(info.size),
                static_cast<unsigned long long>(info.modified_ns));
  const std::string tag = tag_text;
  const std::string modified = HttpDate(seconds);
  reply->Add("Content-Type", std::string(ContentTypeOf(real_text)));
  reply->Add("ETag", tag);
  reply->Add("Last-Modified", modified);
  reply->Add("Accept-Ranges", "bytes");
  bool fresh = false;
  // If-None-Match decides alone when it is present; the date, exact to the second, counts just for
  // requests without it.
  if (none_match != request.end()) {
    fresh = TagListMatches(View(none_match->value()), tag);
  } else if (auto since = request.find(http::field::if_modified_since); since != request.end()) {
    std::int64_t when = 0;
    fresh = ParseHttpDate(View(since->value()), &when) && seconds <= when;
  }
  if (fresh) {
    Sys().CloseShared(file);
    reply->status = http::status::not_modified;
    return true;
  }
  // The handle now belongs to the reply, and the Session closes it after sending. From here on the
  // function must return true, or the caller would close it too.
  reply->file = file;
  reply->offset = 0;
  reply->length = info.size;
  const auto range = request.find(http::field::range);
  const auto if_range = request.find(http::field::if_range);
  // With If-Range, a part is sent just when the browser's copy matches this tag or date. Otherwise
  // the whole file goes out, so that parts of two versions are not joined.
  const bool range_applies =
      range != request.end() && (if_range == request.end() || View(if_range->value()) == tag ||
                                 View(if_range->value()) == modified);
  if (range_applies) {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    switch (ParseRange(View(range->value()), info.size, &first, &last)) {
      case RangeKind::kWhole:
        break;
      case RangeKind::kPart:
        // Both ends are included: 100 to 199 of a 1000-byte file gives a length of 100 and the
        // header bytes 100-199/1000.
        reply->status = http::status::partial_content;
        reply->offset = first;
        reply->length = last - first + 1;
        reply->Add("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                        "/" + std::to_string(info.size));
        break;
      case RangeKind::kUnsatisfiable:
        // No byte of the file will be sent, so it is closed here, and the cleared handle makes
        // Send use the empty body. The header tells the browser the real size.
        Sys().CloseShared(file);
        reply->file = kInvalidHandle;
        reply->length = 0;
        reply->status = http::status::range_not_satisfiable;
        reply->Add("Content-Range", "bytes */" + std::to_string(info.size));
        break;
    }
  }
  return true;
}

SiteServer::SiteServer() : impl_(std::make_unique<Impl>(this)) {}
// The thread uses impl_, and destroying a std::thread that is still joinable ends the program, so
// it is joined first.
SiteServer::~SiteServer() { Stop(); }

bool SiteServer::Start(const ServeOptions& options, std::string* url, std::string* error) {
  return impl_->Start(options, url, error);
}

bool SiteServer::Serve(const std::string& folder, std::string* error) {
  return impl_->Serve(folder, error);
}

// The lists are copied into the call, so the caller may change its own as soon as this returns,
// even before the server's thread has looked at them.
void SiteServer::Published(const std::vector<std::string>& rewritten, bool reload_all,
                           const std::vector<ServedFinding>& failures) {
  impl_->Publish(rewritten, reload_all, failures);
}

void SiteServer::Stop() { impl_->Stop(); }

}  // namespace zoknit
