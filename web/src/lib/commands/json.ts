// A value as it travels between the page and the core.
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
