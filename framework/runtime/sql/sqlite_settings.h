#pragma once

namespace shenbao {

// SQLite's process-wide settings, made before SQLite starts (afterwards SQLite refuses them and
// changes nothing): every connection the driver opens, and a program that opens SQLite itself
// and must run under the same settings (a benchmark's hand-written side), calls it first.
void configure_sqlite_once();

}  // namespace shenbao
