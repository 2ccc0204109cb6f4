/*
 * Provides the HTTP Client on libcurl. make_curl_client starts libcurl once per process, reads
 * proxy variables, and builds a CurlClient. send checks the headers, then runs one hop per request
 * through perform and follows redirects itself through follow_redirect, all under one deadline.
 * perform borrows an easy handle from HandlePool, sets it up, and collects the head and body
 * through Transfer's callbacks. It returns the handle when it ends. Every handle uses one Share,
 * which keeps the DNS cache and TLS sessions in common behind a mutex per kind of data.
 */
#include "platform/http/curl_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <mutex>
#include <vector>

#include "platform/core/utf8.hpp"
#include "platform/http/redirect.hpp"

namespace ledgerlark::http {
namespace {

// At most this many idle handles are kept; release frees any beyond it.
constexpr size_t kPoolLimit = 16;

// Lower case wins, as in libcurl; an empty value counts as unset.
std::string proxy_variable(const platform::Environment& env, std::string_view lower, std::string_view upper) {
    if (auto v = env.get(lower); v && !v->empty()) return *v;
    if (auto v = env.get(upper); v && !v->empty()) return *v;
    return {};
}

struct ProxySettings {
    std::string http;
    std::string https;
    std::string all;
    std::string no_proxy;

    static ProxySettings from(const platform::Environment& env) {
        return {proxy_variable(env, "http_proxy", "HTTP_PROXY"), proxy_variable(env, "https_proxy", "HTTPS_PROXY"),
                proxy_variable(env, "all_proxy", "ALL_PROXY"), proxy_variable(env, "no_proxy", "NO_PROXY")};
    }
    // An https address uses the https variable and anything else the http one. An empty value
    // falls back to the all variable. For example, with only ALL_PROXY set, both schemes use it.
    const std::string& for_scheme(std::string_view scheme) const {
        const std::string& specific = scheme == "https" ? https : http;
        return specific.empty() ? all : specific;
    }
};

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // OR-ing 0x20 folds ASCII upper case onto lower case, so one range test covers both.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The value itself never goes into the error: it may be a credential.
std::expected<void, std::string> check_header(const std::string& name, const std::string& value) {
    if (name.empty()) return std::unexpected("refused a header with an empty name");
    for (unsigned char c : name) {
        // The name can only be non-token bytes here, so it is made valid UTF-8 before it goes into
        // the message.
        if (!is_token_char(c)) return std::unexpected(fmt::format("refused header name `{}`", platform::utf8_lossy(name)));
    }
    for (unsigned char c : value) {
        // Control characters other than tab are refused, so a CR or LF cannot start a new header
        // line.
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            // The name has already passed the token check here, so it is plain ASCII.
            return std::unexpected(fmt::format("refused header `{}`: its value holds a control character", name));
        }
    }
    return {};
}

// Shares the DNS cache and TLS sessions between the pooled handles.
class Share {
public:
    Share() : handle_(curl_share_init()) {
        // On failure handle_ stays null. ready() then reports false, and make_curl_client refuses
        // to return the client.
        if (!handle_) return;
        curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::lock);
        curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
        curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Share() {
        if (handle_) curl_share_cleanup(handle_);
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    CURLSH* get() const { return handle_; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        // Each kind of shared data has its own mutex, indexed by libcurl's lock data value.
        static_cast<Share*>(self)->locks_.at(static_cast<size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Share*>(self)->locks_.at(static_cast<size_t>(data)).unlock();
    }
    CURLSH* handle_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// Easy handles are kept between requests so that their connections are reused.
class HandlePool {
public:
    ~HandlePool() {
        for (CURL* h : free_) curl_easy_cleanup(h);
    }
    CURL* acquire() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                CURL* h = free_.back();
                free_.pop_back();
                return h;
            }
        }
        // May return null; perform turns that into an error.
        return curl_easy_init();
    }
    void release(CURL* h) {
        // The handle is reset so the next request does not inherit this request's options.
        curl_easy_reset(h);
        std::lock_guard lock(mutex_);
        if (free_.size() < kPoolLimit) {
            free_.push_back(h);
            return;
        }
        curl_easy_cleanup(h);
    }

private:
    std::mutex mutex_;
    std::vector<CURL*> free_;
};

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Follows the head of each response so that a failure after the head can be
// told apart from no answer.
struct Transfer {
    size_t max_body = kMaxReplyBytes;
    std::string body;
    long last_status = 0;
    bool head_done = false;
    bool too_large = false;

    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const size_t n = size * count;
        // Comparing against the room left avoids overflow in body.size() + n. With max_body 10, a
        // body of 8 bytes and n = 3, 3 > 2 stops the transfer.
        if (n > t->max_body - t->body.size()) {
            t->too_large = true;
            std::string().swap(t->body);  // give the memory back at once
            return 0;                     // stops the transfer (CURLE_WRITE_ERROR)
        }
        t->body.append(data, n);
        return n;
    }
    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        std::string_view line(data, size * count);
        // Each status line starts a new head, which covers 1xx interim replies. After "HTTP/1.1
        // 100 Continue" and its blank line, head_done stays false because 100 < 200.
        if (line.starts_with("HTTP/")) {
            t->head_done = false;
            auto space = line.find(' ');
            t->last_status = space == std::string_view::npos ? 0 : std::strtol(line.data() + space + 1, nullptr, 10);
        } else if (line == "\r\n" || line == "\n") {
            t->head_done = t->last_status >= 200;
        }
        return size * count;
    }
};

class CurlClient final : public Client {
public:
    CurlClient(ProxySettings proxies, CurlClientOptions options)
        : proxies_(std::move(proxies)), options_(std::move(options)) {}

    bool ready() const { return share_.get() != nullptr; }

    std::expected<Response, std::string> send(const Request& request) const override {
        for (const auto& [name, value] : request.headers) {
            if (auto ok = check_header(name, value); !ok) return std::unexpected(ok.error());
        }
        // The query is merged into the address once; later hops take their address from
        // follow_redirect.
        Hop hop{with_query(request.url, request.query), request.method, request.body, request.headers, false, false};
        auto original = url_origin(hop.url);
        if (!original) return std::unexpected("invalid request address: " + original.error());
        // The first origin is kept for follow_redirect, which also receives the credential header
        // names, on every hop.
        hop.secure_seen = original->scheme == "https";
        // The deadline covers all hops together, not each hop.
        const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
        for (int redirects = 0;; ++redirects) {
            auto response = perform(hop, deadline);
            if (!response) return std::unexpected(response.error());
            if (!is_redirect_status(response->status) || response->body_error || response->location.empty()) {
                return std::move(response->response);
            }
            // The check runs only after a redirect reply. With kMaxRedirects = N, N redirects are
            // followed, and a redirect on request N + 1 is an error.
            if (redirects == kMaxRedirects) {
                return std::unexpected(fmt::format("stopped after {} redirects", kMaxRedirects));
            }
            auto next = follow_redirect(hop, *original, response->status, response->location,
                                        request.credential_headers);
            if (!next) return std::unexpected(next.error());
            hop = std::move(*next);
        }
    }

private:
    struct HopResult {
        Response response;
        // The status and body error are kept beside the response so the redirect loop can read
        // them.
        uint16_t status = 0;
        std::string location;  // absolute, when the answer is a redirect
        std::optional<std::string> body_error;
    };

    std::expected<HopResult, std::string> perform(const Hop& hop,
                                                  std::chrono::steady_clock::time_point deadline) const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A deadline already passed fails before a handle is taken; the message names the whole
        // time-out.
        if (left.count() <= 0) return std::unexpected(fmt::format("timed out after {} ms", options_.timeout.count()));
        auto origin = url_origin(hop.url);
        if (!origin) return std::unexpected("invalid request address: " + origin.error());

        CURL* h = pool_.acquire();
        if (!h) return std::unexpected("could not create a transfer handle");
        // Gives the handle back to the pool on every return path.
        struct Release {
            HandlePool& pool;
            CURL* h;
            ~Release() { pool.release(h); }
        } release{pool_, h};

        std::unique_ptr<curl_slist, SlistDeleter> list;
        auto append = [&](const std::string& line) {
            curl_slist* next = curl_slist_append(list.get(), line.c_str());
            if (!next) return false;
            // curl_slist_append can return the same head. The old pointer is released first so
            // reset does not free the list that next still points into. On failure the old list
            // stays owned and is freed.
            list.release();
            list.reset(next);
            return true;
        };
        // No "Expect: 100-continue" round trip for bodies.
        if (!append("Expect:")) return std::unexpected("out of memory");
        for (const auto& [name, value] : hop.headers) {
            // "Name;" is libcurl's way to send a header with an empty value.
            if (!append(value.empty() ? name + ";" : name + ": " + value)) return std::unexpected("out of memory");
        }

        // errbuf and transfer must outlive curl_easy_perform, since libcurl writes into both.
        std::array<char, CURL_ERROR_SIZE> errbuf{};
        Transfer transfer;
        transfer.max_body = options_.max_reply_bytes;
        const std::string& proxy = proxies_.for_scheme(origin->scheme);
        curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
        // Keeps libcurl from using signals, which time-outs on threads would otherwise need.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // Refuses a reply whose announced length is already too long.
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_reply_bytes));
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are handled by send, so each hop's headers go through follow_redirect.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        // Only the time left until the deadline, so later hops get less.
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(h, CURLOPT_SHARE, share_.get());
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(h, CURLOPT_NOPROXY, proxies_.no_proxy.c_str());
        curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
        // A GET with a body goes to the last branch and is sent as a custom "GET" with the body.
        if (hop.method == "GET" && !hop.body) {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else if (hop.method == "HEAD") {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else {
            if (hop.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
            // empty_ is static, so the pointer given to libcurl stays valid through the transfer.
            const std::string& body = hop.body ? *hop.body : empty_;
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        }

        const CURLcode code = curl_easy_perform(h);
        std::string error;
        const bool too_large = transfer.too_large || code == CURLE_FILESIZE_EXCEEDED;
        // A reply that is too large counts as a failure of the body: a response with a status is
        // still returned, not a plain error.
        if (too_large) {
            error = std::string(kReplyTooLarge);
            transfer.head_done = true;  // a head came: the body is what failed
        } else if (code != CURLE_OK) {
            error = errbuf[0] != '\0' ? std::string(errbuf.data()) : std::string(curl_easy_strerror(code));
            while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
            // Without a final head there is no response to give, so the whole request fails with
            // the error text.
            if (!transfer.head_done) return std::unexpected(platform::utf8_lossy(error));
        }

        HopResult result;
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        result.status = static_cast<uint16_t>(status);
        result.response.status = result.status;
        // Index -1 picks the headers of the last request in this transfer.
        for (curl_header* prev = nullptr; (prev = curl_easy_nextheader(h, CURLH_HEADER, -1, prev)) != nullptr;) {
            result.response.headers.emplace_back(prev->name, prev->value);
        }
        if (code != CURLE_OK) {
            // On a failed body, the status and headers are kept and the body is left empty.
            result.response.body_error = platform::utf8_lossy(error);
            result.body_error = result.response.body_error;
            return result;
        }
        result.response.body = platform::utf8_lossy(transfer.body);
        if (is_redirect_status(result.status)) {
            char* location = nullptr;
            if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
                // Only redirect statuses read the redirect address; it is empty when libcurl
                // reports none, which ends the loop in send.
                result.location = location;
            }
        }
        return result;
    }

    ProxySettings proxies_;
    CurlClientOptions options_;
    Share share_;
    mutable HandlePool pool_;
    inline static const std::string empty_;
};

}  // namespace

std::expected<std::shared_ptr<Client>, std::string> make_curl_client(const platform::Environment& env,
                                                                     CurlClientOptions options) {
    static std::once_flag once;
    static CURLcode init_code = CURLE_OK;
    // curl_global_init runs once per process. Its result is kept, so a failed start is reported on
    // every later call too.
    std::call_once(once, [] { init_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init_code != CURLE_OK) {
        return std::unexpected(fmt::format("libcurl could not start: {}", curl_easy_strerror(init_code)));
    }
    // A time-out of zero or less would make every hop fail at once in perform.
    if (options.timeout.count() <= 0) return std::unexpected("the time-out must be positive");
    auto client = std::make_shared<CurlClient>(ProxySettings::from(env), std::move(options));
    if (!client->ready()) return std::unexpected("libcurl could not create its shared cache");
    return client;
}

}  // namespace ledgerlark::http
