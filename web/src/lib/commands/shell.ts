// The shell's other built-ins the page calls: the application's version, path joining and
// the native file dialog.

export interface FileFilter {
    name: string;
    extensions: string[];
}

// The native file chooser; the texts are the page's, in its language.
export interface DialogOpenOptions {
    multiple?: boolean;
    directory?: boolean;
    filters?: FileFilter[];
    title?: string;
    acceptLabel?: string;
    cancelLabel?: string;
}

export interface ShellCommands {
    'plugin:app|version': { args: undefined; answer: string };
    'plugin:path|join': { args: { paths: string[] }; answer: string };
    'plugin:dialog|open': {
        args: { options: DialogOpenOptions };
        answer: string | null;
    };
}
