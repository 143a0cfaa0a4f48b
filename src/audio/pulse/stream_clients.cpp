#include "audio/pulse/stream_clients.hpp"

#include <pulse/introspect.h>
#include <pulse/proplist.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "audio/pulse/info_list.hpp"

namespace orvit::audio::pulse {
namespace {

using detail::collect_info;
using detail::ListSlot;
using detail::Missing;

struct Properties {
  std::optional<std::string> process_id;
  std::optional<std::string> process_binary;
  std::optional<std::string> application_id;
};

std::optional<std::string> property(const pa_proplist* list, const char* key) {
  const char* value = list != nullptr ? pa_proplist_gets(list, key) : nullptr;
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Properties properties_of(const pa_proplist* list) {
  return {property(list, PA_PROP_APPLICATION_PROCESS_ID), property(list, PA_PROP_APPLICATION_PROCESS_BINARY),
          property(list, PA_PROP_APPLICATION_ID)};
}

// A stream as the server lists it; `device` is the sink or source index.
struct RawStream {
  bool playback = false;
  bool corked = false;
  std::uint32_t client = PA_INVALID_INDEX;
  std::uint32_t device = PA_INVALID_INDEX;
  Properties properties;
};

RawStream from_sink_input(const pa_sink_input_info& info) {
  return {true, info.corked != 0, info.client, info.sink, properties_of(info.proplist)};
}

RawStream from_source_output(const pa_source_output_info& info) {
  return {false, info.corked != 0, info.client, info.source, properties_of(info.proplist)};
}

struct RawSource {
  std::uint32_t index = PA_INVALID_INDEX;
  bool is_monitor = false;
};

RawSource from_source(const pa_source_info& info) { return {info.index, info.monitor_of_sink != PA_INVALID_INDEX}; }

struct RawClient {
  std::uint32_t index = PA_INVALID_INDEX;
  Properties properties;
};

RawClient from_client(const pa_client_info& info) { return {info.index, properties_of(info.proplist)}; }

void fill_from(std::optional<std::string>& value, const std::optional<std::string>& fallback) {
  if (!value) value = fallback;
}

}  // namespace

Result<std::vector<ClientStream>> list_client_streams(const Connection& connection) {
  ListSlot<RawStream> inputs;
  ListSlot<RawStream> outputs;
  ListSlot<RawSource> sources;
  ListSlot<RawClient> clients;
  pa_operation* inputs_op = nullptr;
  pa_operation* outputs_op = nullptr;
  pa_operation* sources_op = nullptr;
  pa_operation* clients_op = nullptr;
  {
    // All four questions go out together, so the answer takes one round trip.
    MainloopLock lock(connection);
    pa_context* context = connection.context();
    inputs_op = pa_context_get_sink_input_info_list(
        context, collect_info<pa_sink_input_info, RawStream, from_sink_input, Missing::is_failure>, &inputs);
    outputs_op = pa_context_get_source_output_info_list(
        context, collect_info<pa_source_output_info, RawStream, from_source_output, Missing::is_failure>, &outputs);
    sources_op = pa_context_get_source_info_list(
        context, collect_info<pa_source_info, RawSource, from_source, Missing::is_failure>, &sources);
    clients_op = pa_context_get_client_info_list(
        context, collect_info<pa_client_info, RawClient, from_client, Missing::is_failure>, &clients);
  }
  // Every operation is awaited (or cancelled) before its slot goes out of scope.
  auto playback = await_operation(connection, inputs_op, inputs, "Failed listing playback streams");
  auto recording = await_operation(connection, outputs_op, outputs, "Failed listing recording streams");
  auto source_list = await_operation(connection, sources_op, sources, "Failed listing audio sources");
  auto client_list = await_operation(connection, clients_op, clients, "Failed listing sound server clients");
  if (!playback) return fail(playback.error());
  if (!recording) return fail(recording.error());
  if (!source_list) return fail(source_list.error());
  if (!client_list) return fail(client_list.error());

  std::map<std::uint32_t, const Properties*> client_properties;
  for (const RawClient& client : *client_list) client_properties[client.index] = &client.properties;

  std::vector<ClientStream> streams;
  for (const auto* list : {&*playback, &*recording}) {
    for (const RawStream& raw : *list) {
      ClientStream stream;
      stream.playback = raw.playback;
      stream.corked = raw.corked;
      stream.from_monitor =
          !raw.playback && std::any_of(source_list->begin(), source_list->end(),
                                       [&](const RawSource& s) { return s.index == raw.device && s.is_monitor; });
      stream.process_id = raw.properties.process_id;
      stream.process_binary = raw.properties.process_binary;
      stream.application_id = raw.properties.application_id;
      if (const auto found = client_properties.find(raw.client); found != client_properties.end()) {
        fill_from(stream.process_id, found->second->process_id);
        fill_from(stream.process_binary, found->second->process_binary);
        fill_from(stream.application_id, found->second->application_id);
      }
      streams.push_back(std::move(stream));
    }
  }
  return streams;
}

namespace {

// The mirror of the server, written on the mainloop thread (under the mutex, which readers take to copy).
struct SinkRow {
  std::string name;
  std::string monitor_source;
};

struct SourceRow {
  std::string name;
  bool is_monitor = false;
  bool running = false;
};

class ServerTable {
 public:
  static ServerTable& instance() {
    static ServerTable* const table = [] {
      auto* t = new ServerTable;  // never freed: libpulse holds its address on every connection
      on_new_connection([t](const std::shared_ptr<Connection>& connection) { t->attach(connection); });
      return t;
    }();
    return *table;
  }

  std::optional<ServerView> view(const Connection& connection, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    const auto current = [&] { return owner_ == connection.context() && pending_ == 0; };
    if (!current() && wait.count() > 0) {
      cv_.wait_for(lock, wait, [&] { return current() || failed_ || !connection.alive(); });
    }
    if (!current() || failed_ || !connection.alive()) return std::nullopt;
    ServerView view;
    for (const auto* list : {&inputs_, &outputs_}) {
      for (const auto& [index, raw] : *list) {
        ClientStream stream;
        stream.playback = raw.playback;
        stream.corked = raw.corked;
        if (!raw.playback) {
          const auto source = sources_.find(raw.device);
          stream.from_monitor = source != sources_.end() && source->second.is_monitor;
        }
        stream.process_id = raw.properties.process_id;
        stream.process_binary = raw.properties.process_binary;
        stream.application_id = raw.properties.application_id;
        if (const auto client = clients_.find(raw.client); client != clients_.end()) {
          fill_from(stream.process_id, client->second.process_id);
          fill_from(stream.process_binary, client->second.process_binary);
          fill_from(stream.application_id, client->second.application_id);
        }
        view.streams.push_back(std::move(stream));
      }
    }
    for (const auto& [index, sink] : sinks_) {
      if (!default_sink_.empty() && sink.name == default_sink_ && !sink.monitor_source.empty()) {
        view.default_sink_monitor = sink.monitor_source;
      }
    }
    for (const auto& [index, source] : sources_) {
      if (!default_source_.empty() && source.name == default_source_) {
        view.default_source_running = !source.is_monitor && source.running;
      }
    }
    return view;
  }

  bool ready(const Connection& connection) {
    std::lock_guard lock(mutex_);
    return owner_ == connection.context() && pending_ == 0 && !failed_ && connection.alive();
  }

 private:
  // The six lists of the first look; a listing counts down as it completes.
  static constexpr int kLists = 6;

  // On the connecting thread, for each new connection: subscribe first, then list, so that no change between
  // the two is lost (the server answers in order: an event's question is answered after the lists).
  void attach(const std::shared_ptr<Connection>& connection) {
    MainloopLock lock(*connection);
    pa_context* context = connection->context();
    {
      std::lock_guard table_lock(mutex_);
      owner_ = context;
      pending_ = kLists;
      failed_ = false;
      inputs_.clear();
      outputs_.clear();
      sources_.clear();
      sinks_.clear();
      clients_.clear();
      default_sink_.clear();
      default_source_.clear();
    }
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_CLIENT |
        PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
    connection->add_subscription(mask, [this](pa_context* c, pa_subscription_event_type_t type, std::uint32_t index) {
      on_event(c, type, index);
    });
    started(pa_context_get_sink_input_info_list(context, &ServerTable::on_list<pa_sink_input_info, kInputs>, this));
    started(
        pa_context_get_source_output_info_list(context, &ServerTable::on_list<pa_source_output_info, kOutputs>, this));
    started(pa_context_get_source_info_list(context, &ServerTable::on_list<pa_source_info, kSources>, this));
    started(pa_context_get_sink_info_list(context, &ServerTable::on_list<pa_sink_info, kSinks>, this));
    started(pa_context_get_client_info_list(context, &ServerTable::on_list<pa_client_info, kClients>, this));
    started(pa_context_get_server_info(context, &ServerTable::on_server_list, this));
  }

  void started(pa_operation* op) {
    if (op != nullptr) {
      pa_operation_unref(op);
      return;
    }
    std::lock_guard lock(mutex_);
    failed_ = true;
    cv_.notify_all();
  }

  enum Kind { kInputs, kOutputs, kSources, kSinks, kClients };

  // Mainloop thread: what changed is asked again by index; what went is dropped.
  void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    if (removed) {
      std::lock_guard lock(mutex_);
      if (owner_ != context) return;
      switch (facility) {
        case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
          inputs_.erase(index);
          break;
        case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
          outputs_.erase(index);
          break;
        case PA_SUBSCRIPTION_EVENT_SOURCE:
          sources_.erase(index);
          break;
        case PA_SUBSCRIPTION_EVENT_SINK:
          sinks_.erase(index);
          break;
        case PA_SUBSCRIPTION_EVENT_CLIENT:
          clients_.erase(index);
          break;
        default:
          break;
      }
      return;
    }
    pa_operation* op = nullptr;
    switch (facility) {
      case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
        op = pa_context_get_sink_input_info(context, index, &ServerTable::on_item<pa_sink_input_info, kInputs>, this);
        break;
      case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
        op = pa_context_get_source_output_info(context, index, &ServerTable::on_item<pa_source_output_info, kOutputs>,
                                               this);
        break;
      case PA_SUBSCRIPTION_EVENT_SOURCE:
        op = pa_context_get_source_info_by_index(context, index, &ServerTable::on_item<pa_source_info, kSources>, this);
        break;
      case PA_SUBSCRIPTION_EVENT_SINK:
        op = pa_context_get_sink_info_by_index(context, index, &ServerTable::on_item<pa_sink_info, kSinks>, this);
        break;
      case PA_SUBSCRIPTION_EVENT_CLIENT:
        op = pa_context_get_client_info(context, index, &ServerTable::on_item<pa_client_info, kClients>, this);
        break;
      case PA_SUBSCRIPTION_EVENT_SERVER:
        op = pa_context_get_server_info(context, &ServerTable::on_server, this);
        break;
      default:
        break;
    }
    if (op != nullptr) pa_operation_unref(op);
  }

  // Stores one item in the live table (kLive) or in the listing's staging table.
  template <class Info, Kind kKind>
  void store(const Info& info, bool staging) {
    if constexpr (kKind == kInputs) {
      (staging ? staged_inputs_ : inputs_)[info.index] = from_sink_input(info);
    } else if constexpr (kKind == kOutputs) {
      (staging ? staged_outputs_ : outputs_)[info.index] = from_source_output(info);
    } else if constexpr (kKind == kSources) {
      (staging ? staged_sources_ : sources_)[info.index] =
          SourceRow{info.name != nullptr ? info.name : "", info.monitor_of_sink != PA_INVALID_INDEX,
                    info.state == PA_SOURCE_RUNNING};
    } else if constexpr (kKind == kSinks) {
      (staging ? staged_sinks_ : sinks_)[info.index] = SinkRow{
          info.name != nullptr ? info.name : "", info.monitor_source_name != nullptr ? info.monitor_source_name : ""};
    } else {
      (staging ? staged_clients_ : clients_)[info.index] = properties_of(info.proplist);
    }
  }

  template <Kind kKind>
  void take_staged() {
    if constexpr (kKind == kInputs) inputs_ = std::exchange(staged_inputs_, {});
    if constexpr (kKind == kOutputs) outputs_ = std::exchange(staged_outputs_, {});
    if constexpr (kKind == kSources) sources_ = std::exchange(staged_sources_, {});
    if constexpr (kKind == kSinks) sinks_ = std::exchange(staged_sinks_, {});
    if constexpr (kKind == kClients) clients_ = std::exchange(staged_clients_, {});
  }

  template <class Info, Kind kKind>
  static void on_list(pa_context* context, const Info* info, int eol, void* self_ptr) {
    auto* self = static_cast<ServerTable*>(self_ptr);
    std::lock_guard lock(self->mutex_);
    if (self->owner_ != context) return;
    if (eol == 0) {
      if (info != nullptr) self->store<Info, kKind>(*info, true);
      return;
    }
    if (eol < 0) {
      self->failed_ = true;
    } else {
      self->take_staged<kKind>();
      --self->pending_;
    }
    self->cv_.notify_all();
  }

  template <class Info, Kind kKind>
  static void on_item(pa_context* context, const Info* info, int eol, void* self_ptr) {
    auto* self = static_cast<ServerTable*>(self_ptr);
    if (eol != 0 || info == nullptr) return;  // the end, or gone before it was asked: its removal follows
    std::lock_guard lock(self->mutex_);
    if (self->owner_ == context) self->store<Info, kKind>(*info, false);
  }

  void set_defaults(const pa_server_info& info) {
    default_sink_ = info.default_sink_name != nullptr ? info.default_sink_name : "";
    default_source_ = info.default_source_name != nullptr ? info.default_source_name : "";
  }

  static void on_server(pa_context* context, const pa_server_info* info, void* self_ptr) {
    auto* self = static_cast<ServerTable*>(self_ptr);
    std::lock_guard lock(self->mutex_);
    if (self->owner_ == context && info != nullptr) self->set_defaults(*info);
  }

  static void on_server_list(pa_context* context, const pa_server_info* info, void* self_ptr) {
    auto* self = static_cast<ServerTable*>(self_ptr);
    std::lock_guard lock(self->mutex_);
    if (self->owner_ != context) return;
    if (info == nullptr) {
      self->failed_ = true;
    } else {
      self->set_defaults(*info);
      --self->pending_;
    }
    self->cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  const pa_context* owner_ = nullptr;  // the connection whose answers the table holds
  int pending_ = kLists;               // lists of the first look not yet answered
  bool failed_ = false;                // a list failed: the table is not to be trusted on this connection
  std::map<std::uint32_t, RawStream> inputs_, outputs_, staged_inputs_, staged_outputs_;
  std::map<std::uint32_t, SourceRow> sources_, staged_sources_;
  std::map<std::uint32_t, SinkRow> sinks_, staged_sinks_;
  std::map<std::uint32_t, Properties> clients_, staged_clients_;
  std::string default_sink_;
  std::string default_source_;
};

}  // namespace

std::optional<ServerView> server_view(const Connection& connection, std::chrono::milliseconds wait) {
  return ServerTable::instance().view(connection, wait);
}

bool server_view_ready(const Connection& connection) { return ServerTable::instance().ready(connection); }

bool sound_server_probes_answer_at_once() {
  const auto connection = shared_connection_for_probe_at_once();
  if (!connection) return false;
  return *connection == nullptr || server_view_ready(**connection);
}

}  // namespace orvit::audio::pulse
