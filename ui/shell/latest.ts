// "Latest request wins": a controller or view takes a ticket when it starts
// an asynchronous call and checks it when the answer comes back. Starting
// another call, or a change of the input the call was made for, supersedes
// the ticket, and the late answer is dropped instead of being applied to
// state the user has since changed.

export interface RequestTicket {
  /** True while no later `begin` or `supersede` happened (and, keyed, for the same key). */
  readonly current: boolean;
}

export interface LatestRequest {
  /** Starts a request; every earlier ticket stops being current. */
  begin(): RequestTicket;
  /** The input changed (or the view went away): the request in flight, if any, is dropped. */
  supersede(): void;
}

export function createLatestRequest(): LatestRequest {
  let generation = 0;
  return {
    begin() {
      const mine = ++generation;
      return {
        get current() {
          return mine === generation;
        },
      };
    },
    supersede() {
      generation += 1;
    },
  };
}

/** One latest-request line per key (for example per record or per provider). */
export interface KeyedLatestRequest<K> {
  begin(key: K): RequestTicket;
  supersede(key: K): void;
  supersedeAll(): void;
}

export function createKeyedLatestRequest<K>(): KeyedLatestRequest<K> {
  const lines = new Map<K, LatestRequest>();
  return {
    begin(key) {
      let line = lines.get(key);
      if (!line) {
        line = createLatestRequest();
        lines.set(key, line);
      }
      return line.begin();
    },
    supersede(key) {
      lines.get(key)?.supersede();
    },
    supersedeAll() {
      for (const line of lines.values()) line.supersede();
    },
  };
}
