// The shape every tunnel shares: the server connection split between a message loop (read
// side) and a writer task (write side), the bounded outgoing frame queue between the tunnel's
// tasks and the writer, and the tasks that serve local connections.
//
// Ownership: everything here, and the tunnel-specific state kept beside it (connection tables,
// counters' users), is touched only on the tunnel's strand, where every task of the tunnel
// runs. Handlers may suspend; whatever they read after a suspension they look up again.
//
// How a tunnel ends: when the message loop ends (end of stream, read error, error frame,
// malformed frame) or the writer fails, the tunnel stops: the tunnel's own stop hook closes its
// local connections and sockets, and every producer task (message loop, local readers, sweeper)
// is cancelled. Once all producers have ended, the end marker is queued behind every frame
// still waiting, the writer writes them and shuts down the sending direction of the server
// connection. run() returns only when all of it has ended; nothing of the tunnel stays behind.
// If run() itself is cancelled, the writer is cancelled as well instead of draining.
#pragma once

#include "tunnel/frame_queue.hpp"
#include "tunnel/server_reader.hpp"
#include "tunnel/task_group.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <string>

namespace quarrix::tunnel {

class Tunnel {
public:
    explicit Tunnel(boost::asio::ip::tcp::socket server);
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    const Strand& strand() const { return strand_; }

    // Queues one frame for the server (waiting while the queue is full). False when the writer
    // has ended or the tunnel is stopping; the frame is then lost.
    boost::asio::awaitable<bool> send(std::string frame);

    // Starts a task that produces frames or serves a local connection. Refused once the tunnel
    // is stopping: the task is then dropped unstarted and false is returned.
    bool spawn(boost::asio::awaitable<void> task);

    // True once the tunnel has begun to end. Tasks check it after every wait.
    bool stopping() const { return stopping_; }

    // Ends the tunnel (see above). Safe to call more than once.
    void stop();

    // Runs the tunnel on its strand until every task has ended. `on_stop` closes the tunnel's
    // local connections; it runs once, on the strand, when the tunnel starts to end.
    boost::asio::awaitable<void> run(FrameParser parse, FrameHandler handle, std::function<void()> on_stop);

private:
    boost::asio::awaitable<void> message_loop(FrameParser parse, FrameHandler handle);
    boost::asio::awaitable<void> writer();

    Strand strand_;
    boost::asio::ip::tcp::socket server_;
    FrameQueue queue_;
    TaskGroup producers_;  // message loop, local readers, sweeper
    TaskGroup writers_;    // the writer task
    std::function<void()> on_stop_;
    bool stopping_ = false;
};

}  // namespace quarrix::tunnel
