// The category customiser's model: the list in the user's order, filtered; hiding and
// showing names in the stored list; and the order a move leaves.
import type { GroupCount } from '$lib/commands/library';
import { foldText, orderByNames } from './live-groups';

export function customList(groups: GroupCount[], order: string[], filter: string): GroupCount[] {
    const ordered = orderByNames(groups, order, (group) => group.name);
    const wanted = foldText(filter.trim());
    return wanted ? ordered.filter((group) => foldText(group.name).includes(wanted)) : ordered;
}

// The stored hidden list with `names` hidden or shown, its order kept and new names last.
export function withHidden(stored: string[], names: string[], hide: boolean): string[] {
    if (!hide) return stored.filter((name) => !names.includes(name));
    return [...stored, ...names.filter((name) => !stored.includes(name))];
}

// The whole list with `name` moved to `target`; null when that changes nothing.
export function movedOrder(names: string[], name: string, target: number): string[] | null {
    const from = names.indexOf(name);
    if (from < 0 || target < 0 || target >= names.length || target === from) return null;
    const next = names.filter((other) => other !== name);
    next.splice(target, 0, name);
    return next;
}
