#pragma once
// An HTTP/1.1 service on 127.0.0.1 for tests: canned replies per method and path,
// optional sequences of replies, broken replies on demand, and a log of every
// request it received. Written on raw sockets so that it can misbehave.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ledgerlark::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

enum class Fault {
    none,
    truncated_body,       // the head announces the whole body, half of it is sent, then the connection closes
    close_without_reply,  // the connection is closed before anything is sent
    stall_body,           // the head is sent, then nothing until `delay` has passed
    no_length,            // no Content-Length: the body is ended by closing the connection
};

struct Reply {
    int status = 200;
    Headers headers;
    std::string body;
    Fault fault = Fault::none;
    std::chrono::milliseconds delay{0};  // before the reply (before the body for stall_body)

    static Reply json(int status, std::string body, Headers headers = {});
    static Reply text(int status, std::string body, Headers headers = {});
};

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent on the request line
    std::string path;    // the target before "?"
    std::string query;   // the raw text after "?", empty when there is none
    Headers headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
    bool has_header(std::string_view name) const { return header(name).has_value(); }
};

class FakeService {
public:
    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    uint16_t port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:<port>"

    // The same reply to every request for method + path (replaces earlier ones).
    void on(std::string method, std::string path, Reply reply);
    // One reply per request in turn; the last one repeats.
    void on_sequence(std::string method, std::string path, std::vector<Reply> replies);
    // Unmatched requests get 404 with the body "no canned reply".

    std::vector<RecordedRequest> requests() const;
    void clear_requests();

private:
    struct Route {
        std::vector<Reply> replies;
        size_t next = 0;
    };
    void accept_loop();
    void serve(int fd);
    Reply reply_for(const RecordedRequest& request);

    int listen_fd_ = -1;
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    std::map<std::pair<std::string, std::string>, Route> routes_;
    std::vector<RecordedRequest> log_;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
    bool stopping_ = false;
};

}  // namespace ledgerlark::test
