#include "common/logging.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>

namespace orvit::logging {

bool init() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return false;
  auto logger = spdlog::stdout_logger_mt("orvit");
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %v", spdlog::pattern_time_type::utc);
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::info);
  spdlog::cfg::load_env_levels();
  return true;
}

}  // namespace orvit::logging
