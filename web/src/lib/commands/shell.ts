// The shell's other built-ins the page calls: the application's version, path joining and
// the native file dialog.

export interface FileFilter {
    name: string;
    extensions: string[];
}

export interface ShellCommands {
    'plugin:app|version': { args: undefined; answer: string };
    'plugin:path|join': { args: { paths: string[] }; answer: string };
    'plugin:dialog|open': {
        args: { options: { multiple?: boolean; directory?: boolean; filters?: FileFilter[]; title?: string } };
        answer: string | null;
    };
}
