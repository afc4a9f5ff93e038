#pragma once
// The lab's source servers: the protected game servers that defense nodes relay to. Each source
// listens on its address on every port of its port text, one accept thread for all of them.

#include <memory>
#include <string>

#include "lab/lab_file.h"
#include "lab/stop_signal.h"
#include "lab/tcp_service.h"
#include "platform/socket.h"

namespace orvanel::lab {

// The answer of a game server to one line (without its line end): "PING <n>" gets
// "PONG <n> <name>\n", any other line "ECHO <line>\n".
std::string GameServerAnswer(const std::string& line, const std::string& name);

// Serves one accepted connection as the source's kind says, until either side closes.
void ServeSourceConnection(platform::Socket socket, const SourceSettings& source,
                           const StopSignal& stop);

// Listens on source.listen on every port of the source; nullptr with `failed` set to the first
// endpoint that cannot be bound.
std::unique_ptr<TcpService> StartSource(const SourceSettings& source, platform::Endpoint* failed);

}  // namespace orvanel::lab
