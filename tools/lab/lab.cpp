#include "lab/lab.h"

#include <list>
#include <utility>

#include "api/message.h"
#include "lab/api_server.h"
#include "config/machine_identity.h"
#include "lab/lab_file.h"
#include "lab/node_server.h"
#include "lab/record_log.h"
#include "lab/source_server.h"
#include "lab/tcp_service.h"
#include "nodes/rooms.h"

namespace orvanel::lab {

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

class RunningLab : public Lab {
 public:
  explicit RunningLab(const LabFile& file)
      : api_answers_(AnswersOf(file), file.time),
        sources_(file.sources),
        node_context_{sources_, records_, file.record_frames} {}

  ~RunningLab() override {
    // Every service is asked first, so that they all wind down together.
    for (auto& service : services_) service->RequestStop();
    services_.clear();
  }

  bool OpenRecordFile(const std::string& path) { return records_.OpenFile(path); }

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
      }
    }
    return true;
  }

  std::vector<std::string> Servers() const override { return servers_; }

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
};

}  // namespace

std::unique_ptr<Lab> Lab::Start(const nlohmann::json& lab_file, const std::string& record_path,
                                std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  std::optional<LabFile> file = ParseLabFile(lab_file, error);
  if (!file) return nullptr;
  auto lab = std::make_unique<RunningLab>(*file);
  if (!record_path.empty() && !lab->OpenRecordFile(record_path)) {
    *error = "cannot open the record file " + record_path;
    return nullptr;
  }
  if (!lab->StartApiServers(file->api, error) || !lab->StartSources(file->sources, error) ||
      !lab->StartNodes(file->rooms, error)) {
    return nullptr;
  }
  return lab;
}

}  // namespace orvanel::lab
