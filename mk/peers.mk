# check-peers: what other readers of Sun raster files get wrong, checked on
# the readers installed (tests/peers/check-peers.py).  Not a step of `make
# check`: a security update of a reader must not break the project's own
# tests.  Run it after the readers change (a Debian point release, a new
# machine) and before changing a portability text in host/core/account.cpp.

.PHONY: check-peers deps-peers

deps-peers:
	scripts/install-deps build peers

check-peers: deps-peers
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS) --target zavov_ras rashost ras_edge
	RAS_FILTER=$(CURDIR)/build/native/zavov_ras.so /usr/bin/python3 tests/peers/check-peers.py \
	  build/native/rashost/rashost build/native/tests/ras_edge build/native/peers
