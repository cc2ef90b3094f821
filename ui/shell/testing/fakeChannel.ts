// A BroadcastChannel stand-in that delivers synchronously between the
// channels of one test and records what was posted.

export class FakeBroadcastChannel {
  static posted: Array<{ name: string; data: unknown }> = [];
  static open = new Set<FakeBroadcastChannel>();
  onmessage: ((e: MessageEvent) => void) | null = null;
  constructor(public name: string) {
    FakeBroadcastChannel.open.add(this);
  }
  postMessage(data: unknown) {
    const copy = JSON.parse(JSON.stringify(data));
    FakeBroadcastChannel.posted.push({ name: this.name, data: copy });
    for (const ch of FakeBroadcastChannel.open) {
      if (ch !== this && ch.name === this.name) ch.onmessage?.({ data: copy } as MessageEvent);
    }
  }
  close() {
    FakeBroadcastChannel.open.delete(this);
  }
  static reset() {
    FakeBroadcastChannel.posted = [];
    FakeBroadcastChannel.open.clear();
  }
}
