"""setSecurityReferenceData and setPosition on every engine kind that the docs name: a
stand-alone futures engine takes new contracts, a multi-asset engine needs its account as
a string, and a cryptocurrency engine refuses setPosition with the engine's own text."""
import re

import pytest

import _corvalithcpp as cv
import backtest_crypto_support as crypto
import futures_support as fut
from backtest_support import BT
from backtest_support import backtest_runtime, no_engines_left  # noqa: F401 (fixtures)
from multi_asset_support import create as create_multi_asset
from multi_asset_support import reference as multi_asset_reference
from simulator_support import table_of

pytestmark = pytest.mark.usefixtures("backtest_runtime", "no_engines_left")


def test_a_futures_engine_trades_a_contract_its_new_reference_data_adds():
    def buy(s, ctx, msg):
        s.ids = s.submit("AG2402", 100.0, 2, 1)

    s = fut.FuturesStrategy(fut.futures_config(mode3=True), {"09:30:00": buy})
    # Multiplier 15, margin ratio 0.1, 1.0 per contract.
    cv.plugin_backtest_setSecurityReferenceData(s.engine, fut.reference([("AG2402", 15.0, 0.1, 1.0, 1.0, 1.0, 1.0, 1)]))
    s.feed(fut.snapshot("AG2402", "09:30:00.000", 100.0), fut.snapshot("AG2402", "09:30:03.000", 100.0))
    assert s.statuses(s.ids[0]) == [4, 1]
    assert s.orders[-1]["tradeValue"] == 2 * 100.0 * 15
    # Margin 0.1 x 100 x 2 x 15 and two fees of 1.0.
    assert s.cash() == pytest.approx(1e6 - 300 - 2)
    # The futures engine checks the layout itself.
    with pytest.raises(Exception, match=re.escape(BT + "Invalid security info: can't get column multiplier.")):
        cv.plugin_backtest_setSecurityReferenceData(s.engine, table_of([("symbol", "STRING")], [("X",)]))


@pytest.mark.parametrize("account", [None, cv.Int(2), ["futures"]], ids=["missing", "INT", "vector"])
def test_a_multi_asset_engine_needs_its_account_as_a_string(account):
    engine = create_multi_asset()
    args = [engine, multi_asset_reference()] + ([] if account is None else [account])
    with pytest.raises(Exception, match=re.escape(BT + "Fail to get account argumnet, should be string scalar type.")):
        cv.plugin_backtest_setSecurityReferenceData(*args)


def test_a_cryptocurrency_engine_refuses_set_position():
    engine, _ = crypto.create()
    with pytest.raises(Exception, match=re.escape(BT + "only support setPosition interface in stock, bond, futures, "
                                                       "option and multi backtest.")):
        cv.plugin_backtest_setPosition(engine, "BTCUSDT", 1, 100.0)
