// Facts about the device from the "tallowmere/device" channel. Without a native side (as on the
// desktop): not a TV, no launch link.
#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

namespace cobaltine::DeviceInfo {

inline constexpr auto channelName = "tallowmere/device";

QCoro::Task<bool> isTv();
QCoro::Task<std::optional<QString>> initialCloudKey();

} // namespace cobaltine::DeviceInfo
