// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { firstEnabled, menuKey } from './menuModel';

const on = {};
const off = { disabled: true };

describe('menu keyboard model', () => {
  it.each([
    ['first enabled', [on, on], 0],
    ['skips disabled', [off, on, on], 1],
    ['none enabled', [off, off], -1],
    ['empty', [], -1]
  ])('opening focuses the %s item', (_, items, index) => {
    expect(firstEnabled(items)).toBe(index);
  });

  // Each row: key, items, focused item, the move.
  it.each([
    ['Escape', [on, on], 0, { kind: 'close', returnFocus: true }],
    ['Tab', [on, on], 1, { kind: 'close', returnFocus: false }],
    ['ArrowDown', [on, on, on], 0, { kind: 'focus', index: 1 }],
    ['ArrowDown', [on, on, on], 2, { kind: 'focus', index: 0 }],
    ['ArrowUp', [on, on, on], 0, { kind: 'focus', index: 2 }],
    ['ArrowUp', [on, on, on], 2, { kind: 'focus', index: 1 }],
    ['ArrowDown', [on, off, on], 0, { kind: 'focus', index: 2 }],
    ['ArrowDown', [off, on, off], 1, { kind: 'focus', index: 1 }],
    ['ArrowUp', [on, off, off], 0, { kind: 'focus', index: 0 }],
    ['ArrowDown', [off, on, on], -1, { kind: 'focus', index: 1 }],
    ['ArrowUp', [on, on, off], -1, { kind: 'focus', index: 1 }],
    ['ArrowDown', [off, off], -1, { kind: 'none' }],
    ['Enter', [on], 0, { kind: 'none' }],
    ['a', [on], 0, { kind: 'none' }]
  ])('%s over %j from %d', (key, items, focused, move) => {
    expect(menuKey(key, items, focused)).toEqual(move);
  });
});
