#include "audio/pulse/stream_clients.hpp"

#include <pulse/introspect.h>
#include <pulse/proplist.h>

#include <algorithm>
#include <map>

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

}  // namespace orvit::audio::pulse
