// Every command the page may call, with its arguments (undefined: none) and its answer: one
// map per area, joined here. A map lists only commands the core or its shell answers; the
// core's test of the page's commands reads each `export interface …Commands {` block in this
// folder, one command per line indented by four spaces, and fails on a name it does not know.
import type { AccountCommands } from './account';
import type { AppCommands } from './app';
import type { BackupCommands } from './backup';
import type { CatalogueCommands } from './catalogue';
import type { DiagnosticsCommands } from './diagnostics';
import type { DownloadsCommands } from './downloads';
import type { LibraryCommands } from './library';
import type { MetaCommands } from './meta';
import type { PlayerCommands } from './player';
import type { PlaylistImportCommands } from './playlist-import';
import type { RecordingsCommands } from './recordings';
import type { ShellCommands } from './shell';
import type { SubtitlesCommands } from './subtitles';
import type { SyncDevicesCommands } from './sync-devices';
import type { WatchCommands } from './watch';
import type { WindowCommands } from './window';

export interface Commands
    extends AppCommands,
        LibraryCommands,
        MetaCommands,
        CatalogueCommands,
        WatchCommands,
        PlaylistImportCommands,
        PlayerCommands,
        WindowCommands,
        ShellCommands,
        DiagnosticsCommands,
        SubtitlesCommands,
        AccountCommands,
        BackupCommands,
        RecordingsCommands,
        SyncDevicesCommands,
        DownloadsCommands {}
