// The one registry of the loopback addresses and ports that velora-sim, the tests and the
// end-to-end test take. Each user has addresses of its own, so several redis-servers can hold port
// 6379 at once and parallel test runs never meet. Only 127.0.0.0/8, written out in full.
#pragma once

#include <QtGlobal>

namespace Loopback {

// Ports every device and cloud speaks on.
constexpr quint16 KeyStorePort = 6379;   // the device's redis-server
constexpr quint16 LookupPort = 1880;     // the cloud lookup service on the cloud host
constexpr quint16 UpdatePagePort = 8080; // velora-sim's update page
constexpr quint16 ScriptPort = 8081;     // velora-sim's update script

// velora-sim: the script on 127.0.0.1, the device on the first free address from .2 up to .99.
constexpr const char* SimScript = "127.0.0.1";
constexpr int SimDeviceFirst = 2;
constexpr int SimDeviceLast = 99;
// velora-sim --devices: a fleet on consecutive addresses from here up (at most .254).
constexpr const char* SimFleetFirst = "127.0.1.1";

// A fixture server on a free port, where the test names no address of its own.
constexpr const char* AnyPortServer = "127.0.0.1";

// HTTP GET tests.
constexpr const char* HttpWire = "127.0.0.3";
constexpr const char* HttpServer = "127.0.0.4";
constexpr const char* HttpDirect = "127.0.0.5";
constexpr const char* HttpProxy = "127.0.0.6";
constexpr const char* HttpsServer = "127.0.0.1";

// HTTP GET tests of hostile servers: port 80 behind a host the URL must not reach, a trickling
// body, a body past the ceiling.
constexpr const char* HttpHostGuard = "127.0.0.160";
constexpr const char* HttpSlowBody = "127.0.0.161";
constexpr const char* HttpLargeBody = "127.0.0.162";

// Address lookup tests.
constexpr const char* LookupService = "127.0.0.7";
constexpr const char* LookupGone = "127.0.0.8";
constexpr const char* PlacementLookup = "127.0.0.9"; // the lookup of an installed copy

// Key store client tests.
constexpr const char* RedisServer = "127.0.0.21";
constexpr const char* RedisStopping = "127.0.0.22";
constexpr const char* ClockStage = "127.0.0.23";
constexpr const char* RedisWire = "127.0.0.24";
constexpr const char* RedisAnyPort = "127.0.0.1";
// A listener that a refused address text must not reach (whatever reading of the text: 127.0.0.170).
constexpr const char* RedisAddressText = "127.0.0.170";

// The update run through the window.
constexpr const char* RunDevice = "127.0.0.101";
constexpr const char* RunNoDevice = "127.0.0.102"; // nothing listens there
constexpr const char* RunOtherDevice = "127.0.0.103";

// The update run's verified download: the device and the server of the script and its signature.
constexpr const char* VerifiedRunDevice = "127.0.0.31";
constexpr const char* VerifiedRunScript = "127.0.0.32";
// velora-sim in-process: its device and its script server (page and script on their usual ports).
constexpr const char* SimSigning = "127.0.0.33";
// velora-sim's fleet in-process: its devices from .1 up, its cloud (lookup and script) on .254.
constexpr const char* SimFleetTestFirst = "127.0.2.1";
constexpr const char* SimFleetTestCloud = "127.0.2.254";
// velora-fleet in-process and as a program: devices from .1 up, the script server on .100, the
// lookup service on .101; the first three parts of each block's addresses.
constexpr const char* FleetTestNet = "127.0.3";
constexpr const char* FleetProgramTestNet = "127.0.4";
// velora-fleet as a program whose reader went away or stopped: devices from .1 up, the script
// server on .100.
constexpr const char* FleetOutputTestNet = "127.0.8";

// The installed package's whole run: its defaults name this script server, fixed at build time.
constexpr const char* PackageDevice = "127.0.0.104";
constexpr const char* PackageScript = "127.0.0.105";
constexpr quint16 PackageScriptPort = 18081;

// The benchmarks (bench/run): the device's redis-server and the server of the update script.
constexpr const char* BenchDevice = "127.0.0.150";
constexpr const char* BenchScript = "127.0.0.151";
constexpr quint16 BenchScriptPort = 18082;
// The fleet benchmark (velora-bench-fleet): its devices from 127.0.5.1 up, one each, and its script
// server on BenchFleetScript:BenchScriptPort.
constexpr const char* BenchFleetFirst = "127.0.5.1";
constexpr int BenchFleetDevices = 100; // up to 127.0.5.100
constexpr const char* BenchFleetScript = "127.0.5.200";

// The end-to-end test picks a free device address in 127.0.0.200 .. 127.0.0.254.
constexpr int EndToEndFirst = 200;
constexpr int EndToEndLast = 254;

} // namespace Loopback
