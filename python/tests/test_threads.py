"""Two archives open at once, read from four threads in turn, page by page and in batches,
give the pages they give one at a time."""
from __future__ import annotations

import threading

import numpy as np

import kelvane


def test_four_threads_two_archives(archive):
    cases = [archive("odd-5"), archive("many-1")]
    alone = []
    for case in cases:
        with kelvane.open(case.path) as book:
            alone.append([(p.raw_name, p.to_array().copy(), p.strip()) for p in book])
    books = [kelvane.open(case.path) for case in cases]
    start = threading.Barrier(4)
    failures = []

    def reader(k: int) -> None:
        book, want = books[k % 2], alone[k % 2]
        start.wait()
        try:
            for round_ in range(3):
                # each thread its own order through its archive, so that the library keeps
                # switching between the two
                order = range(len(book)) if (k + round_) % 2 else range(len(book) - 1, -1, -1)
                for i in order:
                    page = book[i]
                    name, array, strip = want[i]
                    if page.raw_name != name or not np.array_equal(page.to_array(), array) or page.strip() != strip:
                        failures.append((k, i))
                    if i % 7 == 0 and not np.array_equal(~np.asarray(page.to_image(), dtype=bool), array):
                        failures.append((k, i, "image"))
                batch = list(order)[::3]
                for i, got in zip(batch, book.to_arrays(batch)):
                    if not np.array_equal(got, want[i][1]):
                        failures.append((k, i, "batch"))
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append((k, repr(e)))

    threads = [threading.Thread(target=reader, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for book in books:
        book.close()
    assert failures == []
