// Link discovery costs.
//   discovery_bench [benchmark options]   the page scan over a full 204,799-byte page
//   discovery_bench --download URL COUNT  downloads URL COUNT times with DownloadUrl, as the
//                                         program does (bench/download_vs_curl.sh times it)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "discovery/download_url.h"
#include "discovery/page_scan.h"
#include "discovery/source_links.h"
#include "util/text.h"

namespace airtrove {
namespace {

// A page of kDownloadBufferSize - 1 bytes of links and quoted attributes.
std::string ListingPage(const std::string& head, const std::string& tail) {
  std::string page = head;
  for (int i = 0; page.size() < kDownloadBufferSize; ++i) {
    page += "<li><a class=\"item\" href=\"http://radio.example/show" + std::to_string(i) +
            ".html\">Programme " + std::to_string(i) + "</a> <abbr title='x'>y</abbr></li>\n";
  }
  page.resize(kDownloadBufferSize - 1 - tail.size());
  return page + tail;
}

// Every walk over the whole page: the after marker at its end (step through all of it), then
// the same with the marker at its start and the before marker at its end, so that the link walk
// covers the whole page as well.
void ScanPage(benchmark::State& state, const std::string& page, std::string_view after,
              std::string_view before) {
  ScanPump pump = [] { benchmark::ClobberMemory(); };
  for (auto _ : state) {
    std::optional<AfterMatch> match = FindAfterText(page, after, pump);
    std::optional<size_t> end = FindBeforeText(page, before, match->match, pump);
    std::string_view region =
        std::string_view(page).substr(match->regionStart, *end - match->regionStart);
    std::optional<std::string_view> link = FindRamLink(region, pump);
    benchmark::DoNotOptimize(link);
    benchmark::DoNotOptimize(FindStreamAddress(page));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void BM_ScanPageMarkerAtEnd(benchmark::State& state) {
  std::string page = ListingPage("", "program) \"http://radio.example/show.ram\"");
  ScanPage(state, page, "program)", "");
}
BENCHMARK(BM_ScanPageMarkerAtEnd);

void BM_ScanPageRegionIsWholePage(benchmark::State& state) {
  std::string page = ListingPage("program) ", "\"http://radio.example/show.ram\" END");
  ScanPage(state, page, "program)", "END");
}
BENCHMARK(BM_ScanPageRegionIsWholePage);

// The search for today's kinds of source over a whole page without a .ram link: every quoted
// string is read as a browser reads it, those with a character reference decoded.
void BM_MediaLinkWholePage(benchmark::State& state) {
  std::string page = ListingPage("", "<a href=\"/files/show.mp3?a=1&amp;b=2\">");
  ScanPump pump = [] { benchmark::ClobberMemory(); };
  for (auto _ : state) benchmark::DoNotOptimize(FindMediaLink(page, pump));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_MediaLinkWholePage);

int Download(const char* url, int count) {
  OpenInternetSession();
  auto buffer = std::make_unique<DownloadBuffer>();
  RunContext run;
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (!DownloadUrl(ToWide(url), *buffer, run).IsDone()) return 1;
    total += std::strlen(buffer->data());
  }
  CloseInternetSession();
  std::fprintf(stderr, "%zu bytes in %d downloads\n", total, count);
  return 0;
}

}  // namespace
}  // namespace airtrove

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--download") == 0) {
    return airtrove::Download(argv[2], std::atoi(argv[3]));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
