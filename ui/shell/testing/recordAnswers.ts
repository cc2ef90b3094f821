// Record writes the fake host refuses: a damaged database (the window holds
// them for "重试") or a failure of the record's own (nothing holds it).
import type { FakeHost } from "./fakeHost";

export const damagedDatabaseText = "sqlite_corrupt: 检查运行时数据库失败：database disk image is malformed（/data/app/qavo-davoduz.sqlite）";
export const diskFullText = "sqlite_disk_full: 保存运行时记录失败：database or disk is full";

/** From now on writes of these kinds answer `text`; the other records are stored. */
export function answerRecordWrites(fake: FakeHost, kinds: readonly string[], text: string): void {
  fake.handle("upsert_runtime_record", (args) => {
    const kind = String(args.kind);
    if (kinds.includes(kind)) throw text;
    const payload = args.payload as { id: string };
    fake.records[kind].set(payload.id, payload);
    return true;
  });
}
