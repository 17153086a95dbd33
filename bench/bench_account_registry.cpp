// The account registry's read-modify-write and read beside the file work they must stay close to:
//   mutate/10            vs write_and_read/10: writeFileAtomically of the same registry bytes plus
//                        one whole read of the file (goal: within 1.5x; the fsyncs dominate, the
//                        validation's lstat calls must not);
//   load/N, mutate/N     at 1, 10 and 100 accounts (goal: linear growth).
// The folder lies on the disk that holds TMPDIR, so syncs cost what they cost for a user.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include <QFile>
#include <QUrl>

#include "app/account_state/account_registry_codec.h"
#include "app/account_state/account_registry_store.h"
#include "disk_dir.h"
#include "platform/files/atomic_file.h"

namespace {

using namespace pallimer;

// A registry folder with `accounts` accounts, each with a route and a remote head.
AccountRegistryStore& registryWith(int accounts) {
  static DiskDir dir("bench_account_registry_");
  static std::map<int, std::unique_ptr<AccountRegistryStore>> made;
  auto& store = made[accounts];
  if (!store) {
    store = std::make_unique<AccountRegistryStore>(QUrl::fromLocalFile(QString::fromStdString(dir.file(std::to_string(accounts)))));
    for (int i = 0; i < accounts; ++i) {
      const AccountKey key{"prod", "user-" + std::to_string(i)};
      store->ensureAccount(key, AccountRoute{key, "route-" + std::to_string(i), i});
      store->setRemoteHead("abcdef0123456789", key);
    }
  }
  return *store;
}

// A change that the registry validates and writes every time (the bootstrap is set anew).
void change(AccountRegistryStore& store, std::int64_t round) {
  store.setBootstrap(AccountBootstrapState{"abcd", "notes.vaskmere", std::nullopt, round}, AccountKey{"prod", "user-0"});
}

void mutate(benchmark::State& state) {
  AccountRegistryStore& store = registryWith(int(state.range(0)));
  std::int64_t round = 0;
  for (auto _ : state) change(store, ++round);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(mutate)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void load(benchmark::State& state) {
  AccountRegistryStore& store = registryWith(int(state.range(0)));
  change(store, 0);
  for (auto _ : state) benchmark::DoNotOptimize(store.load());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(load)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void write_and_read(benchmark::State& state) {
  AccountRegistryStore& store = registryWith(int(state.range(0)));
  change(store, 0);
  const std::string bytes = encodeRegistry(store.load());
  const QString path = store.registryPath() + ".baseline";
  for (auto _ : state) {
    platform::writeFileAtomically(path, QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    benchmark::DoNotOptimize(file.readAll());
  }
}
BENCHMARK(write_and_read)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
