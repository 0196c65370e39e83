// The items the page shows, as the engine last sent them: each listing brings the items that are
// new or whose texts changed, the ids of those that left, and every item's figures in typed
// arrays, which are patched into place.
const FIGURES = ['cpu', 'mem', 'bytes', 'priv', 'read', 'write'];

export function createStore() {
    const items = new Map();
    const byKey = new Map();
    let children = null;

    function patch(figures) {
        const { ids, growing } = figures;
        const columns = FIGURES.map((name) => [name, figures[name]]);
        for (let i = 0; i < ids.length; i += 1) {
            const item = items.get(ids[i]);
            if (!item) continue;
            for (const [name, values] of columns) {
                const value = values[i];
                item[name] = Number.isNaN(value) ? null : value;
            }
            item.growing = growing[i] === 1;
        }
    }

    return {
        apply({ upserts, removed, figures }) {
            for (const id of removed) {
                byKey.delete(items.get(id)?.key);
                items.delete(id);
            }
            for (const update of upserts) {
                const item = items.get(update.id);
                if (item) Object.assign(item, update);
                else items.set(update.id, { ...update });
                byKey.set(update.key, items.get(update.id));
            }
            patch(figures);
            children = null;
        },
        get: (id) => items.get(id),
        byKey: (key) => byKey.get(key),
        itemsOf(ids) {
            const list = new Array(ids.length);
            for (let i = 0; i < ids.length; i += 1) list[i] = items.get(ids[i]);
            return list;
        },
        membersOf(group) {
            return group.memberIds.map((id) => items.get(id)).filter(Boolean);
        },
        // The listed processes whose parent is one of `ids`.
        childrenOf(ids) {
            if (!children) {
                children = new Map();
                for (const item of items.values()) {
                    if (item.parentId === null) continue;
                    if (!children.has(item.parentId)) children.set(item.parentId, []);
                    children.get(item.parentId).push(item);
                }
            }
            return ids.flatMap((id) => children.get(id) ?? []);
        },
        findPid(pid) {
            for (const item of items.values()) if (item.record.pid === pid) return item;
            return null;
        },
        // Returns whether any row changed.
        markGone(ids) {
            let changed = false;
            for (const id of ids) {
                const item = items.get(id);
                if (item && !item.gone) {
                    item.gone = true;
                    changed = true;
                }
            }
            return changed;
        },
    };
}
