/*
 * Builds the running lab from a parsed lab file. Lab::Start validates the file and reads the
 * update file with its optional signature. It then starts the API servers, sources, defense nodes
 * and the update server in that order, stopping at the first that cannot listen. RunningLab owns
 * every service together with the state they share (the record log, the answer bodies, the source
 * table and the node rooms), declared so that this state outlives the services. Defense nodes keep
 * a fixed slot in services_, which StopNode empties and RestartNode fills again under a mutex.
 */
#include "lab/lab.h"

#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <span>
#include <utility>

#include "api/message.h"
#include "lab/api_server.h"
#include "config/machine_identity.h"
#include "config/md5.h"
#include "lab/lab_file.h"
#include "lab/node_server.h"
#include "lab/record_log.h"
#include "lab/source_server.h"
#include "lab/tcp_service.h"
#include "lab/update_server.h"
#include "nodes/rooms.h"

namespace orvanel::lab {

// Non-api records copy each member of fields after the three common members; api records add
// command and body instead, so their fields are not written.
nlohmann::ordered_json Record::json() const {
  nlohmann::ordered_json line;
  line["time"] = time_ms;
  line["server"] = server;
  line["kind"] = kind;
  if (kind != "api") {
    for (const auto& [name, value] : fields.items()) line[name] = value;
    return line;
  }
  line["command"] = command;
  // A body that is JSON is written as JSON, anything else as a string.
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(body, nullptr, false);
  line["body"] = parsed.is_discarded() ? nlohmann::ordered_json(body) : std::move(parsed);
  return line;
}

namespace {

// The whole file; nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Without an update section there is no offer, so every update query is answered that no update is
// needed; otherwise the offer carries the MD5 hex of the exact bytes served, which BodyFor
// compares with the query's clientMD5.
std::optional<UpdateOffer> OfferOf(const LabFile& file, const std::string& update_body) {
  if (!file.update) return std::nullopt;
  const std::span<const uint8_t> bytes{reinterpret_cast<const uint8_t*>(update_body.data()),
                                       update_body.size()};
  return UpdateOffer{UpdateAddress(*file.update), config::Md5Hex(bytes)};
}

class RunningLab : public Lab {
 public:
  // Only the digest of update_body is kept here; the bytes themselves go to the update server.
  // node_context_ is built from sources_ and records_, which are declared, and so initialized,
  // before it.
  RunningLab(const LabFile& file, const std::string& update_body)
      : api_answers_(AnswersOf(file), file.time, OfferOf(file, update_body)),
        sources_(file.sources),
        node_context_{sources_, records_, file.record_frames} {}

  ~RunningLab() override {
    // Every service is asked first, so that they all wind down together.
    for (auto& service : services_) {
      if (service) service->RequestStop();  // a stopped node has none
    }
    // Clearing destroys each service, which waits for its threads; since all were asked to stop
    // above, their shutdowns overlap rather than running one after another.
    services_.clear();
  }

  bool OpenRecordFile(const std::string& path) { return records_.OpenFile(path); }

  // Every server answers from the shared api_answers_ and writes to records_. On the first that
  // cannot listen, the error names its index, e.g. api.servers[1], and the services already
  // started stay in services_ for the destructor to stop.
  bool StartApiServers(const ApiSettings& api, std::string* error) {
    for (size_t i = 0; i < api.servers.size(); ++i) {
      const ApiServerSettings& settings = api.servers[i];
      std::unique_ptr<TcpService> service = StartApiServer(settings, api_answers_, records_);
      const std::string where = settings.address + ":" + std::to_string(api::kApiPort);
      if (service == nullptr) {
        *error = "api.servers[" + std::to_string(i) + "]: cannot listen on " + where;
        return false;
      }
      services_.push_back(std::move(service));
      servers_.push_back("api " + where);
    }
    return true;
  }

  // One source service may listen on several ports: StartSource reports the endpoint that failed,
  // and Servers lists one line per port.
  bool StartSources(const std::vector<SourceSettings>& sources, std::string* error) {
    for (size_t i = 0; i < sources.size(); ++i) {
      platform::Endpoint failed;
      std::unique_ptr<TcpService> service = StartSource(sources[i], &failed);
      if (service == nullptr) {
        *error = "sources[" + std::to_string(i) + "]: cannot listen on " +
                 config::MachineIpText(failed.address_net) + ":" + std::to_string(failed.port);
        return false;
      }
      services_.push_back(std::move(service));
      for (uint16_t port : sources[i].ports) {
        servers_.push_back("source " + sources[i].listen + ":" + std::to_string(port));
      }
    }
    return true;
  }

  bool StartNodes(const std::vector<RoomSettings>& rooms, std::string* error) {
    for (size_t i = 0; i < rooms.size(); ++i) {
      // A room's route node is its first route node, or 0 when the room lists none; every node of
      // the room is started with this same NodeRoom.
      const NodeRoom& room = node_rooms_.emplace_back(NodeRoom{
          rooms[i].id, rooms[i].route_nodes_net.empty() ? 0 : rooms[i].route_nodes_net[0]});
      for (size_t j = 0; j < rooms[i].defense_nodes.size(); ++j) {
        const NodeSettings& node = rooms[i].defense_nodes[j];
        std::unique_ptr<TcpService> service = StartNode(node, room, node_context_);
        const std::string where = node.address + ":" + std::to_string(nodes::kNodePort);
        if (service == nullptr) {
          *error = "rooms[" + std::to_string(i) + "].defenseNodes[" + std::to_string(j) +
                   "]: cannot listen on " + where;
          return false;
        }
        services_.push_back(std::move(service));
        servers_.push_back("node " + where);
        // services_ only grows during the start, so size() - 1 stays this node's slot; StopNode
        // and RestartNode index it directly.
        nodes_.emplace(node.address, NodeService{node, room, services_.size() - 1});
      }
    }
    return true;
  }

  bool StartUpdateServer(const UpdateSettings& update, std::string body,
                         std::optional<std::string> signature, std::string* error) {
    UpdateServerSettings settings;
    settings.listen = {update.listen_net, update.port};
    settings.path = update.path;
    settings.body = std::move(body);
    settings.signature = std::move(signature);
    update_server_ = UpdateServer::Start(std::move(settings));
    const std::string where = update.listen + ":" + std::to_string(update.port);
    if (update_server_ == nullptr) {
      *error = "update: cannot listen on " + where;
      return false;
    }
    servers_.push_back("update " + where);
    return true;
  }

  std::vector<std::string> Servers() const override { return servers_; }

  // Resetting leaves a null slot, which is how both this and RestartNode tell a stopped node, so
  // stopping a node twice returns false.
  bool StopNode(const std::string& address) override {
    std::lock_guard lock(nodes_mutex_);
    auto node = nodes_.find(address);
    if (node == nodes_.end() || !services_[node->second.service]) return false;
    services_[node->second.service].reset();  // stops it and joins its threads
    return true;
  }

  bool RestartNode(const std::string& address) override {
    std::lock_guard lock(nodes_mutex_);
    auto node = nodes_.find(address);
    // Only a null slot may be refilled; if the new start fails the slot stays null, so a later
    // RestartNode may try again.
    if (node == nodes_.end() || services_[node->second.service]) return false;
    std::unique_ptr<TcpService>& service = services_[node->second.service];
    service = StartNode(node->second.settings, node->second.room, node_context_);
    return service != nullptr;
  }

  std::vector<Record> Records() const override { return records_.Snapshot(); }

  bool WaitForRecords(const std::function<bool(const std::vector<Record>&)>& done,
                      int timeout_ms) const override {
    return records_.WaitFor(done, timeout_ms);
  }

 private:
  // Declared before the services, which use them until they are stopped.
  RecordLog records_;
  const ApiAnswers api_answers_;
  const SourceTable sources_;
  const NodeContext node_context_;
  std::list<NodeRoom> node_rooms_;  // a list: the nodes hold references into it
  std::vector<std::string> servers_;
  std::vector<std::unique_ptr<TcpService>> services_;
  // Each node by its address, for StopNode and RestartNode: its settings and its service's
  // index in services_ (empty while it is stopped).
  struct NodeService {
    NodeSettings settings;
    NodeRoom room;
    size_t service = 0;
  };
  std::mutex nodes_mutex_;  // guards nodes_ and the nodes' entries of services_ after the start
  std::map<std::string, NodeService> nodes_;
  std::unique_ptr<UpdateServer> update_server_;
};

}  // namespace

// The order is validate, read the update file, build the lab, open the record file, then start the
// servers. Any failure after make_unique returns nullptr, and destroying lab stops whatever had
// already started.
std::unique_ptr<Lab> Lab::Start(const nlohmann::json& lab_file, const std::string& record_path,
                                std::string* error) {
  std::string ignored;
  // Callers may pass no error string; messages then go to a local that is dropped.
  if (error == nullptr) error = &ignored;
  std::optional<LabFile> file = ParseLabFile(lab_file, error);
  if (!file) return nullptr;
  std::string update_body;
  std::optional<std::string> update_signature;
  if (file->update) {
    // A missing or unreadable update file fails the start, while a missing signature does not.
    std::optional<std::string> bytes = ReadWholeFile(file->update->file);
    if (!bytes) {
      *error = "update.file: cannot read " + file->update->file;
      return nullptr;
    }
    update_body = std::move(*bytes);
    // A signature beside the file is served beside it too.
    update_signature = ReadWholeFile(file->update->file + ".sig");
  }
  auto lab = std::make_unique<RunningLab>(*file, update_body);
  if (!record_path.empty() && !lab->OpenRecordFile(record_path)) {
    *error = "cannot open the record file " + record_path;
    return nullptr;
  }
  if (!lab->StartApiServers(file->api, error) || !lab->StartSources(file->sources, error) ||
      !lab->StartNodes(file->rooms, error) ||
      (file->update && !lab->StartUpdateServer(*file->update, std::move(update_body),
                                               std::move(update_signature), error))) {
    return nullptr;
  }
  return lab;
}

}  // namespace orvanel::lab
