#pragma once

#include "faults.h"
#include "gateway_model.h"
#include "grid_store.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The web API of the stand-in node: the subset of a Tahoe-LAFS 1.20 gateway
// that Veltra and curl use, answered with the same statuses, content types
// and bodies. Request and file bodies are streamed.
class WebServer {
public:
    WebServer(GridStore &store, FaultPlan faults);

    bool bind(const std::string &host, int port);
    // Serves until stop(); returns when the server has shut down.
    void serve();
    // Safe from any thread.
    void stop();

private:
    struct Request {
        const httplib::Request &http;
        const httplib::ContentReader *reader;
        bool bodyRead = false;
        std::uint64_t received = 0;                 // request body bytes read
        std::shared_ptr<GatewayModel::Turn> turn;   // held while the request is served
        std::string path;                           // raw, before decoding
        std::map<std::string, std::string> query;   // decoded
        std::string t() const;
    };

    void handle(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader *reader);
    void route(Request &r, httplib::Response &res);
    void onUri(Request &r, httplib::Response &res);
    void onGet(Request &r, httplib::Response &res, const std::string &cap, const std::vector<std::string> &names);
    void onPut(Request &r, httplib::Response &res, const std::string &cap, const std::vector<std::string> &names);
    void onPost(Request &r, httplib::Response &res, const std::string &cap, std::vector<std::string> names);
    void onDelete(Request &r, httplib::Response &res, const std::string &cap, const std::vector<std::string> &names);
    ReceivedBody receiveFile(Request &r);
    void drain(Request &r);
    void serveFile(Request &r, httplib::Response &res, const std::string &fileCap, std::uint64_t size,
                   const std::string &name);
    void welcome(httplib::Response &res);
    void waitForStop();

    GridStore &_store;
    FaultPlan _faults;
    GatewayModel _gateway;
    httplib::Server _server;
    std::atomic<std::uint64_t> _faultCount{0};
    std::mutex _stopMutex;
    std::condition_variable _stopped;
    bool _stopping = false;
    thread_local static std::optional<std::uint64_t> _cutAfter;
};

// An answer written the way the node writes that kind of failure.
void renderError(httplib::Response &res, const WebError &error);
