/*
 * Hands the command line to RunProgram together with the stages: stream finding, download and
 * conversion, podcast update, and the setup dialog.
 */
#include "app/program.h"
#include "capture/download_and_convert.h"
#include "discovery/find_stream.h"
#include "feed/update_podcast.h"
#include "setup/setup_dialog.h"

int main(int argc, char** argv) {
  return airtrove::RunProgram(argc, argv,
                              {airtrove::FindStream, airtrove::DownloadAndConvert,
                               airtrove::UpdatePodcast, airtrove::RunSetupDialog});
}
