import { describe, expect, it } from 'vitest';
import { radioStep, radioStop } from './radioKeys';

describe('radio group keys', () => {
  const values = ['a', 'b', 'c'];
  it.each([
    ['ArrowRight', 0, 'b'],
    ['ArrowDown', 2, 'a'],
    ['ArrowLeft', 0, 'c'],
    ['ArrowUp', 1, 'a'],
    ['Home', 2, 'a'],
    ['End', 0, 'c'],
    ['Tab', 1, undefined],
    [' ', 1, undefined]
  ])('%s from %i moves to %s', (key, at, want) => {
    expect(radioStep(values, at, key)).toBe(want);
  });

  it('stops the Tab key at the chosen value, else at the first', () => {
    expect(radioStop(values, 'b')).toBe('b');
    expect(radioStop(values, 'gone')).toBe('a');
    expect(radioStop([], 'a')).toBeUndefined();
  });
});
